#pragma once

// The parameters of the event trail filter tools, the same "stc/" block on both sensors.
//
//   "enable"    Bool  pipeline_control: enable, bypass (enabling a filter without a type
//                     selects "STC_CUT_TRAIL")
//   "threshold" Int   µs, the "threshold" field of stc_param and of trail_param (both written;
//                     the one of the filter in use is read)
//   "type"      Enum  "STC_CUT_TRAIL" (stc and trail on), "STC_KEEP_TRAIL" (stc on),
//                     "TRAIL" (trail on): the "enable" fields of stc_param and trail_param

#include <vector>

#include "device/tools/FieldIo.h"
#include "quorvex/hal/tools/ParameterInfo.h"

namespace quorvex::tools {

std::vector<FullParamteterInfo> eventTrailFilterParameters(FieldIo io, const char* log_source);

}  // namespace quorvex::tools
