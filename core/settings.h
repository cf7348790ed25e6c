// The one piece of state that outlives a run: the name the greeting shows.
#pragma once

#include "core/platform.h"

namespace tavolune {

// Read at saver start and by the dialog, written only by the dialog. Absent reads as "".
inline constexpr SettingKey k_user_name_setting{"Tavolune", "UserName", "UserName"};

}  // namespace tavolune
