// A consumer that includes windows.h after the qorvr headers: GetMessage
// becomes a macro only for the consumer's own calls.
#include "QORVR.h"
#include <qorvr/qorvr.hpp>

#include <windows.h>

#include "ClashingNamesCalls.h"
