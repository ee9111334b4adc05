/*
 * Hands every caller a reference to the same function-local static quota.
 */
#include "Core.Quota.h"

TQuota& Quota() {
  static TQuota quota;
  return quota;
}
