#pragma once

// What the connector's tests need from the platform (QORSocketConnectorTestLinux.cpp,
// QORSocketConnectorTestWindows.cpp), and what they share with its own tests.

#include <string>

class QORSocketConnector;

namespace connectortest {

// Accepts one client and reads one int from it (-1 when none came).
int AcceptAndReadInt(QORSocketConnector& connector);

} // namespace connectortest
