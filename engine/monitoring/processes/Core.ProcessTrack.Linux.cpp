/*
 * Supplies no collector: callers get null and nothing is polled.
 */
#include "Core.ProcessTrack.h"

std::unique_ptr<TProcessCollector> CreateProcessCollector() { return nullptr; }
