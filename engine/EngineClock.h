#pragma once

#include <cstdint>
#include <stop_token>

// The millisecond tick count and the pauses of the engine's waits; tests put a
// virtual clock here so that they need not sleep.
class EngineClock {
 public:
  virtual ~EngineClock() = default;
  // Wraps around like a 32-bit tick count; differences are taken unsigned.
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // The same, but a stop requested meanwhile ends it at once; false when a stop ended it.
  virtual bool Sleep(std::uint32_t milliseconds, std::stop_token stop) = 0;
};

// The steady clock of the system and real sleeps.
class SystemClock : public EngineClock {
 public:
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  bool Sleep(std::uint32_t milliseconds, std::stop_token stop) override;
};
