// The connector's tests on Windows: the machine's own address is not looked
// up there (DeclareOn's other cases run as on Linux).
#include "QORSocketConnectorTestPlatform.h"

std::string connectortest::OwnNonLoopbackIPv4()
{
    return "";
}
