#pragma once

// String-table texts in UTF-8; nullptr for an unknown id.
const char* FindStringResource(unsigned id);
