#pragma once
// Marks what the units' support library exports to the programs that host units.
#define INFERIUM_UNITS_HOST_API __attribute__((visibility("default")))
