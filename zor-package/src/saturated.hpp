// The signed change between two unsigned counts, for the comparisons of two runs or two builds:
// saturated_change, which the library's public numbers.hpp declares for its front ends too.
#pragma once

#include "zor_package/numbers.hpp"
