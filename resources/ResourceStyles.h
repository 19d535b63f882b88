#pragma once

#include <cstdint>

// Style flags of the dialog templates. Our own values: the window library
// reads them to configure the Qt widgets it builds.

// Dialog window.
inline constexpr std::uint32_t kWindowPopup = 1u << 0;
inline constexpr std::uint32_t kWindowVisible = 1u << 1;
inline constexpr std::uint32_t kWindowCaption = 1u << 2;
inline constexpr std::uint32_t kWindowSystemMenu = 1u << 3;
inline constexpr std::uint32_t kWindowSizingBorder = 1u << 4;
inline constexpr std::uint32_t kWindowMinimizeBox = 1u << 5;
inline constexpr std::uint32_t kWindowMaximizeBox = 1u << 6;
inline constexpr std::uint32_t kWindowModalFrame = 1u << 7;
inline constexpr std::uint32_t kWindowInTaskBar = 1u << 8;

// Every control.
inline constexpr std::uint32_t kControlTabStop = 1u << 0;
inline constexpr std::uint32_t kControlBorder = 1u << 1;

// Edit controls.
inline constexpr std::uint32_t kEditAutoHScroll = 1u << 8;
inline constexpr std::uint32_t kEditMultiLine = 1u << 9;
inline constexpr std::uint32_t kEditWantReturn = 1u << 10;
inline constexpr std::uint32_t kEditPassword = 1u << 11;

// Static controls: horizontal alignment (left when neither) and vertical centring.
inline constexpr std::uint32_t kStaticRight = 1u << 8;
inline constexpr std::uint32_t kStaticCenter = 1u << 9;
inline constexpr std::uint32_t kStaticCenterVertically = 1u << 10;

// List views.
inline constexpr std::uint32_t kListReport = 1u << 8;
inline constexpr std::uint32_t kListSingleSelection = 1u << 9;
