#pragma once

class QORTrace;

// The "VRThread" channel of the pool layer: the pools' warnings about clients
// still subscribed when a pool goes away.
QORTrace& QORPoolTrace();
