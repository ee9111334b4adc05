/*
 * Stores the shortcut before calling Apply, so that an override reads the new value.
 */
#include "OSUtil.HotKey.h"

void THotKeyGrabber::SetShortCut(uint16_t value) {
  FShortCut = value;
  Apply();
}

void THotKeyGrabber::DoHotKey() {
  if (OnHotKey) OnHotKey(*this);
}

void THotKeyGrabber::DoConflict() {
  if (OnConflict) OnConflict(*this);
}
