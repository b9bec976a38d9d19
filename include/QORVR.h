#pragma once

// qorvr: the whole public interface in one header, layer by layer.

// Framework: trace, clock, threads, locks, strings
#include "QORMutex.h"
#include "QORResourceLock.h"
#include "QORString.h"
#include "QORThreads.h"
#include "QORTimeValue.h"
#include "QORTrace.h"
#include "QORUnicodeString.h"
#include "QORUtilities.h"
#include "QORWaitingPoint.h"

// Framework: sockets
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"

// Framework: collections
#include "QORCollecRoot.h"
#include "QORRawCollPV.h"
#include "QORRawCollint.h"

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

// Device events
#include "QORDeviceField.h"
#include "QORDeviceGenericField.h"
#include "QORInfoDeviceEvent.h"
#include "QORListPtrQORDeviceBox.h"
#include "QORListPtrQORVRDeviceEvent.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORVRDeviceEvent.h"

// Pool: data pool, multi-thread pool, thread pools, client iterator
#include "QORDataPool.h"
#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "QORVRClientIterator.h"

// Device link: broker port, daemons
#include "QORBrokerPort.h"
#include "QORIVRDaemon.h"
#include "QORSharedToken.h"
#include "QORVRDaemon.h"
#include "QORVRExecDaemon.h"
#include "QORVRPacing.h"
#include "QORVRThreadedDaemon.h"

// Broker: daemon list, device broker, threaded broker, the programs' socket waits
#include "QORDaemon.h"
#include "QORDaemonList.h"
#include "QORDeviceBroker.h"
#include "QORVRThreadedBroker.h"
#include "QORWaitSockets.h"

// Manager: device boxes, wake-up message
#include "QORDeviceBox.h"
#include "QORVRMessage.h"

// Manager: facade, device changes
#include "QORDeviceChange.h"
#include "QORVRManager.h"

// Dispatch: dispatchers, their callback events, event iterator, notification
#include "QORDeviceBoxDispatcher.h"
#include "QORVRDispatcher.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVREventIterator.h"
#include "QORVRNotification.h"

// User interface
#include "QOREventChoicePanel.h"
#include "QORTerminalPanelDriver.h"
