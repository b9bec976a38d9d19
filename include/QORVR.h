#pragma once

// qorvr: the whole public interface in one header.

// Framework
#include "QORMutex.h"
#include "QORTimeValue.h"
#include "QORTrace.h"
#include "QORUtilities.h"

// Framework: objects, callbacks, commands, main loop, dialogs
#include "QORApplication.h"
#include "QORBaseUnknown.h"
#include "QORCallback.h"
#include "QORCallbackManager.h"
#include "QORClassDictionary.h"
#include "QORCommand.h"
#include "QORDlgDialog.h"
#include "QORDlgSelectorList.h"
#include "QORDlgWindow.h"
#include "QORGUID.h"
#include "QORListOfBaseUnknownHolders.h"
#include "QORMainThreadMessageQueue.h"
#include "QORMetaClass.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORNotification.h"
#include "QORThrMessage.h"
#include "QORWindow.h"
