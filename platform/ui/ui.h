// The windowing layer in one include.
#pragma once

#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/listcontrols.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"
#include "platform/ui/uitypes.h"
#include "platform/ui/window.h"
