#pragma once

#include <QIcon>

// An icon resource with every size it is drawn in; a null icon for an unknown id.
QIcon LoadIconResource(unsigned id);
