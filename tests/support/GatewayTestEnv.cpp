#include "GatewayTestEnv.h"
