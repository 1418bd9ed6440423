#pragma once

#include <cstdint>

namespace quorvex {

class Interface;

/// Control frame properties that switch the fusion camera's event output.
constexpr uint32_t kKessarEventEnableProperty = 0x40010010;
constexpr uint32_t kKessarEventStartProperty = 0x40010200;

/// Switches the fusion camera's event output: the frame kKessarEventEnableProperty, then the
/// frame kKessarEventStartProperty, each with the words 0 and then 1 (on) or 0 (off). The
/// device's answers are not used. An exception while sending, or a connection that is not USB,
/// is logged at Error under `log_source` ("Camera is running or no this command.", the reason on
/// a line of its own) and goes no further.
void switchKessarEventOutput(Interface& interface, bool on, const char* log_source);

}  // namespace quorvex
