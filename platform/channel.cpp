#include "platform/channel.h"
