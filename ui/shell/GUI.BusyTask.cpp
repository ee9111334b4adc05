/*
 * Runs a job on FThread and posts its answer to FContext, where Finish joins the thread, clears
 * FBusy and calls the answer; FBusy changes only on the main thread and so needs no lock.
 */
#include "GUI.BusyTask.h"

#include <exception>
#include <string>

#include <QApplication>

#include "GUI.Application.h"
#include "GUI.Utils.h"

TBusyTask::~TBusyTask() {
  if (!FThread.joinable()) return;
  FThread.join();
  // Finish has not run and will not once the context dies, so the cursor goes back here.
  if (FBusy) QApplication::restoreOverrideCursor();
}

bool TBusyTask::Start(std::function<std::function<void()>()> job) {
  if (FBusy) return false;
  if (FThread.joinable()) FThread.join();  // the last job has posted its answer already
  FBusy = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FThread = std::jthread([this, job = std::move(job)] {
    std::function<void()> answer;
    try {
      answer = job();
    } catch (const std::exception& e) {
      answer = [text = std::string(e.what())] { ShowErrorMessage(text); };
    } catch (...) {
      answer = [] { ShowErrorMessage("Unknown error"); };
    }
    QMetaObject::invokeMethod(FContext, [this, answer = std::move(answer)] { Finish(answer); }, Qt::QueuedConnection);
  });
  return true;
}

void TBusyTask::Finish(const std::function<void()>& answer) {
  QApplication::restoreOverrideCursor();
  FThread.join();
  // Before the answer, which may then Start a next job.
  FBusy = false;
  if (answer) Guarded(answer);
}
