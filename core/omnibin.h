// The one header every applet includes: dispatch, messages, the option
// parser, the common helpers and the signal names. Applets never reach into
// each other's files; what they share is declared here.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/applet.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/helpers.h"
#include "core/sysutil.h"
#include "core/signals.h"
