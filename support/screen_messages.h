#pragma once

#include "messages.h"

namespace tarvelo {

// Message boxes on the screen: the text, one OK button, the application's
// display name as caption; errors with the stop icon.
UserMessages& ScreenMessages();

} // namespace tarvelo
