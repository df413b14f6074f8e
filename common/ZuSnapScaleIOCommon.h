#pragma once

#include "CMCopyContext.h"
#include "CMCopyRequest.h"
#include "CMParser.h"
#include "CMRESTClient.h"
#include "CMStorageDevice.h"
#include "CopyStatus.h"
#include "JsonText.h"
#include "Log.h"
#include "MetaData.h"
#include "PropertyKeys.h"
