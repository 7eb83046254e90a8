#pragma once

#include "echo_service.h"
