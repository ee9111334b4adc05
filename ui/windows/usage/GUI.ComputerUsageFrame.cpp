/*
 * Sorts the first column by caption without regard to ASCII case and leaves other columns to the
 * base frame.
 */
#include "GUI.ComputerUsageFrame.h"

#include "GUI.ProcessUsageFrame.h"

int TfmComputerUsageFrame::CompareNodes(const TTreeUsageItem& a, const TTreeUsageItem& b, int column) const {
  if (column != 0) return TfmUsageFrame::CompareNodes(a, b, column);
  return CompareCaptions(a.Data->Text, b.Data->Text);
}
