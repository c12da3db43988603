#pragma once

#include <string>

// The administrator panel's line about the fleet: how many computers
// report problems; "" (no line) when the fleet table could not be read
// (problems < 0).
std::string FleetLine(int problems);
