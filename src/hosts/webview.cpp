#include "src/hosts/webview.h"
