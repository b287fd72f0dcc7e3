// The MFC-shaped window layer the dialogs are written against: the one interface of every system's side.
// One header per family; this one brings them all.
#pragma once

#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/Names.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"
