#include "GatewayEmulator.h"
