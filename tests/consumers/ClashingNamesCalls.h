#pragma once

// What a Windows consumer calls of the public methods whose names windows.h
// turns into macros (GetMessage), and of the headers that use min and max.
// Each consumer source includes this last, after its own order of windows.h
// and the qorvr headers, so that the macros, where they are defined, rename
// these calls exactly as they would a consumer's own. main() exits 0 when
// every call reached the library's method.

#include <cstdio>

int main()
{
    int failures = 0;
    auto* message = new QORThrMessage;
    auto* notification = new QORMsgQSingleMsgNotif(message);
    // As an analyse callback gets it: a notification to cast.
    QORNotification* received = notification;
    if (static_cast<QORMsgQSingleMsgNotif*>(received)->GetMessage() != message) {
        std::printf("GetMessage did not give the notification's message\n");
        ++failures;
    }
    notification->Release();
    message->Release();

    QORRawCollint list;
    for (int value : {1, 2, 3})
        list.Append(value);
    int copied[8] = {};
    if (list.RemovePosition(2, 5) != 2 || list.FillArray(copied, 8) != 1 || copied[0] != 1) {
        std::printf("the collection's bounded calls went wrong\n");
        ++failures;
    }
    std::printf("%s\n", failures == 0 ? "every call reached the library" : "FAILED");
    return failures == 0 ? 0 : 1;
}
