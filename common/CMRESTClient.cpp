#include "CMRESTClient.h"

extern "C" {
const char* CM_CONTENT_TYPE = "application / json";
}
