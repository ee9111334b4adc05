// The first show of a form: widening by a catalogue's window scale and translating every text, for
// the graph window (the form with the most texts so far) and a dialog of 200 controls. Report the
// median: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Core.Lang.h"
#include "GUI.FormTranslation.h"
#include "GUI.Graph.h"

namespace {

// Measures HandleFormShow on a form that has never been shown, with a small German catalogue
// loaded into the shared Language() object. FirstShow loads the catalogue once, then makes a new
// form for each pass, because a form has only one first show. Making and destroying the form
// happen with the timer paused, so only the handling itself counts.
void LoadCatalogue() {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "brimlet-bench-lang.ini";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(file, std::ios::binary) << "[Deutsch]\nWindowScale=130\nClose=Schliessen\nClear=Leeren\n"
                                           "Toolbar=Werkzeugleiste\nGraph=Graph\nApplications=Anwendungen\n"
                                           "Daily=Taeglich\nWeekly=Woechentlich\nMonthly=Monatlich\nOptions=Optionen\n";
  Language().LoadFromFile(file);
  std::filesystem::remove(file);
}

// 40 rows of five controls make the 200. All the texts used are keys of the catalogue above, so
// each has a translation to find.
std::unique_ptr<QWidget> LargeDialog() {
  auto form = std::make_unique<QDialog>();
  form->setWindowTitle(QStringLiteral("Options"));
  auto* grid = new QGridLayout(form.get());
  for (int row = 0; row < 40; ++row) {
    grid->addWidget(new QLabel(QStringLiteral("Options"), form.get()), row, 0);
    auto* edit = new QLineEdit(form.get());
    edit->setPlaceholderText(QStringLiteral("Close"));
    grid->addWidget(edit, row, 1);
    auto* combo = new QComboBox(form.get());
    combo->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
    grid->addWidget(combo, row, 2);
    grid->addWidget(new QCheckBox(QStringLiteral("Toolbar"), form.get()), row, 3);
    auto* button = new QPushButton(QStringLiteral("Clear"), form.get());
    // This sets the minimum and maximum width to 80, so the layout alone cannot widen the button.
    button->setFixedWidth(80);
    grid->addWidget(button, row, 4);
  }
  form->resize(600, 900);
  return form;
}

// make is called once per pass and must return an owned, unshown widget; its child controls are
// deleted with it.
template <class TMake>
void FirstShow(benchmark::State& state, TMake make) {
  LoadCatalogue();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<QWidget> form = make();
    state.ResumeTiming();
    HandleFormShow(*form);
    benchmark::DoNotOptimize(form->width());
    state.PauseTiming();
    // Left to the end of the loop body, the destructor would run with the timer on again.
    form.reset();
    state.ResumeTiming();
  }
}

void BM_FirstShowGraphWindow(benchmark::State& state) {
  FirstShow(state, [] {
    auto graph = std::make_unique<TfmGraph>("bench");
    graph->resize(400, 150);
    return std::unique_ptr<QWidget>(std::move(graph));
  });
}

void BM_FirstShowDialogOf200Controls(benchmark::State& state) { FirstShow(state, LargeDialog); }

BENCHMARK(BM_FirstShowGraphWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstShowDialogOf200Controls)->Unit(benchmark::kMillisecond);

}  // namespace
