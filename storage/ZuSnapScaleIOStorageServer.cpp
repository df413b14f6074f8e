#include "ZuSnapScaleIOStorageServer.h"
