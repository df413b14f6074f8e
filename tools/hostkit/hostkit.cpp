#include "hostkit.h"
