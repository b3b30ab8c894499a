#include "src/host_client/webview.h"
