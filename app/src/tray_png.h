// The tray image, a 44 x 44 RGBA PNG compiled into the program.
#pragma once

#include <cstdint>
#include <span>

extern const std::span<const uint8_t> TRAY_PNG;
