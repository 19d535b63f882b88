#pragma once

#include <string>
#include <vector>

// Runs curl -s with `arguments`, its output thrown away; its exit status, or -1.
int RunCurl(const std::vector<std::string>& arguments);
