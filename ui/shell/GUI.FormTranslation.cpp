/*
 * Scales and translates windows when they are first shown. HandleFormShow goes by a state stored
 * as a property of the form: a new one is scaled and then translated, one marked fsTranslateAgain
 * is only translated, and both end as fsDone. Translation walks the object tree twice, first
 * replacing texts by a table of rules per class, then sending RetranslateEvent to each object.
 * TScreenHook watches the application's events and reports windows through its callbacks. The
 * translation walks leave out nested forms, which carry a state of their own.
 */
#include "GUI.FormTranslation.h"

#include <cmath>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include "Core.Lang.h"
#include "GUI.CommonTree.h"

namespace {

constexpr const char* kFirstShowProperty = "brimletFirstShow";
constexpr const char* kHookedProperty = "brimletScreenHooked";

// The text now shown is the lookup key, so a later pass asks with whatever the earlier one put
// there.
QString Tr(const QString& text) {
  if (text.isEmpty()) return text;
  return QString::fromStdString(Language().Translate(text.toStdString()));
}

void TranslateAction(QObject& object) {
  auto& action = static_cast<QAction&>(object);
  if (action.isSeparator()) return;
  // An empty tool tip follows the text; only one set on its own is translated.
  const QString tip = action.toolTip();
  // With its own tip cleared, QAction derives one from the text. For "&Copy" a tip "Copy" comes
  // back unchanged and so follows the text, while "Copy the row" differs and is kept. The test
  // must precede setText, which changes the derived tip.
  action.setToolTip(QString());
  const bool ownTip = action.toolTip() != tip;
  action.setText(Tr(action.text()));
  if (ownTip) action.setToolTip(Tr(tip));
  if (!action.statusTip().isEmpty()) action.setStatusTip(Tr(action.statusTip()));
}

void TranslateGroupBox(QObject& object) {
  auto& box = static_cast<QGroupBox&>(object);
  box.setTitle(Tr(box.title()));
}

// The text of an edit is the user's: only the placeholder is the program's.
void TranslateLineEdit(QObject& object) {
  auto& edit = static_cast<QLineEdit&>(object);
  edit.setPlaceholderText(Tr(edit.placeholderText()));
}

void TranslateComboBox(QObject& object) {
  auto& combo = static_cast<QComboBox&>(object);
  const int selected = combo.currentIndex();
  for (int i = 0; i < combo.count(); ++i) combo.setItemText(i, Tr(combo.itemText(i)));
  combo.setCurrentIndex(selected);
  combo.setPlaceholderText(Tr(combo.placeholderText()));
}

// The caption count stays the same, so RenameColumns only refreshes the header and causes no
// reset.
void TranslateCommonTree(QObject& object) {
  TCommonTreeModel* model = static_cast<TCommonTree&>(object).TreeModel();
  if (!model) return;
  QStringList columns = model->Columns();
  for (QString& caption : columns) caption = Tr(caption);
  model->RenameColumns(columns);
}

// Also reaches the tabs of a QTabWidget, whose bar is one of its children.
void TranslateTabBar(QObject& object) {
  auto& bar = static_cast<QTabBar&>(object);
  for (int i = 0; i < bar.count(); ++i) bar.setTabText(i, Tr(bar.tabText(i)));
}

void TranslateLabel(QObject& object) {
  auto& label = static_cast<QLabel&>(object);
  label.setText(Tr(label.text()));
}

void TranslateButton(QObject& object) {
  auto& button = static_cast<QAbstractButton&>(object);
  // A tool button showing an action takes the action's texts.
  if (const auto* tool = qobject_cast<QToolButton*>(&button); tool && tool->defaultAction()) return;
  button.setText(Tr(button.text()));
}

// Class matches descendants too, so QCheckBox falls under QAbstractButton; a rule for a derived
// class has to stand before that of its base.
struct TTranslateRule {
  const QMetaObject* Class;
  void (*Translate)(QObject& object);
};

// The first matching class wins; window titles are translated on top of it.
const TTranslateRule kTranslateRules[] = {
    {&QAction::staticMetaObject, TranslateAction},
    {&QGroupBox::staticMetaObject, TranslateGroupBox},
    {&QLineEdit::staticMetaObject, TranslateLineEdit},
    {&QComboBox::staticMetaObject, TranslateComboBox},
    {&TCommonTree::staticMetaObject, TranslateCommonTree},
    {&QTabBar::staticMetaObject, TranslateTabBar},
    {&QLabel::staticMetaObject, TranslateLabel},
    {&QAbstractButton::staticMetaObject, TranslateButton},
};

void TranslateTree(QObject& object) {
  TranslateComponent(object);
  for (QObject* child : object.children()) {
    // Menus are windows of the popup type and not forms, so they are translated along with their
    // owner.
    if (child->isWidgetType() && IsForm(*static_cast<QWidget*>(child))) continue;
    TranslateTree(*child);
  }
}

void RetranslateTree(QObject& object) {
  QEvent event(RetranslateEvent());
  // Delivered before sendEvent returns, so one event on the stack serves.
  QCoreApplication::sendEvent(&object, &event);
  for (QObject* child : object.children()) {
    if (child->isWidgetType() && IsForm(*static_cast<QWidget*>(child))) continue;
    RetranslateTree(*child);
  }
}

// Halves round away from zero: 2.5 becomes 3.
int Nearest(double value) { return static_cast<int>(std::lround(value)); }

// Both bounds are equal and below Qt's default maximum, as setFixedWidth leaves them.
bool HasFixedWidth(const QWidget& widget) {
  return widget.minimumWidth() == widget.maximumWidth() && widget.maximumWidth() < QWIDGETSIZE_MAX;
}

// Explicit width bounds, which the layout would otherwise keep as they are.
void ScaleWidthBounds(double factor, QWidget& widget) {
  if (HasFixedWidth(widget)) {
    widget.setFixedWidth(Nearest(widget.maximumWidth() * factor));
    return;
  }
  if (widget.minimumWidth() > 0) {
    const int minimum = Nearest(widget.minimumWidth() * factor);
    // The maximum gives way only when the new minimum passes it: bounds of 100 and 120 at factor
    // 1.5 both become 150.
    if (widget.maximumWidth() < minimum) widget.setMaximumWidth(minimum);
    widget.setMinimumWidth(minimum);
  }
}

bool InLayout(const QWidget& widget) {
  const QWidget* parent = widget.parentWidget();
  return parent && parent->layout() && parent->layout()->indexOf(&widget) >= 0;
}

// A container whose children without a layout were placed by the program, not by Qt's own widgets.
bool PlacesByHand(const QWidget& widget) {
  // Compares the class itself, not its descent: a QScrollArea descends from QFrame but arranges
  // its own parts.
  const QMetaObject* meta = widget.metaObject();
  return widget.isWindow() || meta == &QWidget::staticMetaObject || meta == &QFrame::staticMetaObject ||
         meta == &QGroupBox::staticMetaObject;
}

void ScaleChildren(double factor, QWidget& control) {
  for (QObject* object : control.children()) {
    if (!object->isWidgetType()) continue;
    auto& child = *static_cast<QWidget*>(object);
    if (child.isWindow()) continue;
    if (InLayout(child)) {
      // The layout sets the position and width, so only the bounds are scaled.
      ScaleWidthBounds(factor, child);
    } else if (PlacesByHand(control)) {
      // As if anchored to the left edge only.
      ScaleWidthBounds(factor, child);
      // Comes after the bounds, because Qt clamps a geometry to them. At factor 1.25 an x of 40
      // and a width of 80 become 50 and 100; the vertical values stay.
      child.setGeometry(Nearest(child.x() * factor), child.y(), Nearest(child.width() * factor), child.height());
    }
    // The parts of Qt's composite widgets keep their places; pages within them are still reached.
    ScaleChildren(factor, child);
  }
}

void ScaleTree(double factor, QWidget& control) {
  if (control.isWindow()) {
    // Read before the bounds change, since new bounds can already resize the window. A moved
    // window of width 400 at factor 1.5 becomes 600 wide and shifts left by 100, which keeps its
    // centre.
    const int width = control.width();
    const int scaled = Nearest(width * factor);
    ScaleWidthBounds(factor, control);
    // A window the window manager places is centred by it anyway.
    if (control.testAttribute(Qt::WA_Moved))
      control.move(control.x() - Nearest(width * factor - width) / 2, control.y());
    control.resize(scaled, control.height());
  } else {
    ScaleWidthBounds(factor, control);
  }
  ScaleChildren(factor, control);
}

}  // namespace

// A form without the property reads as the state with value 0.
TFirstShow FirstShowState(const QWidget& form) {
  return static_cast<TFirstShow>(form.property(kFirstShowProperty).toInt());
}

void SetFirstShowState(QWidget& form, TFirstShow state) { form.setProperty(kFirstShowProperty, static_cast<int>(state)); }

// Popups, tool tips and splash screens are windows too, but do not count as forms.
bool IsForm(const QWidget& widget) {
  if (!widget.isWindow()) return false;
  const Qt::WindowType type = widget.windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

// Compares names up the chain of base classes, so descendants count and the class's header is not
// needed.
bool IsFormOfClass(const QMetaObject* meta, const char* className) {
  for (; meta; meta = meta->superClass())
    if (qstrcmp(meta->className(), className) == 0) return true;
  return false;
}

void TranslateComponent(QObject& object) {
  const QMetaObject* meta = object.metaObject();
  for (const TTranslateRule& rule : kTranslateRules) {
    if (!meta->inherits(rule.Class)) continue;
    rule.Translate(object);
    break;
  }
  if (object.isWidgetType()) {
    auto& widget = static_cast<QWidget&>(object);
    // Outside the rules, so a window gets its title translated whether or not a rule matched.
    if (widget.isWindow() && !widget.windowTitle().isEmpty()) widget.setWindowTitle(Tr(widget.windowTitle()));
  }
}

// The second walk starts once the first is complete, so a handler of RetranslateEvent finds all
// texts of the form already translated.
void TranslateForm(QObject& root) {
  TranslateTree(root);
  RetranslateTree(root);
}

QEvent::Type RetranslateEvent() {
  // Registered once, on the first call; senders and receivers must get the number from here.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void ScaleControl(double factor, QWidget& control) {
  if (factor == 1.0) return;
  ScaleTree(factor, control);
}

void ScaleForm(QWidget& form) {
  const bool welcome = IsFormOfClass(form.metaObject(), "TfmWelcome");
  // TfmWelcome takes the maximum scale even when the language is not scaled.
  if (!welcome && !Language().IsScaled()) return;
  ScaleControl(welcome ? Language().GetMaxWindowScale() : Language().GetWindowScale(), form);
}

void HandleFormShow(QWidget& form) {
  if (!IsForm(form) || IsFormOfClass(form.metaObject(), "TfmTaskbar")) return;
  switch (FirstShowState(form)) {
    case TFirstShow::fsNew:
      // Only a new form is scaled, because scaling starts from the current sizes: 1.25 applied
      // twice would give 1.5625.
      ScaleForm(form);
      TranslateForm(form);
      break;
    case TFirstShow::fsTranslateAgain: TranslateForm(form); break;
    case TFirstShow::fsDone: return;
  }
  SetFirstShowState(form, TFirstShow::fsDone);
}

TScreenHook::TScreenHook(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TScreenHook::~TScreenHook() {
  // The application object may already be gone when the hook is destroyed.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TScreenHook::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the application passes here: the type decides first.
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::Polish && type != QEvent::PolishRequest) return false;
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (!IsForm(*widget)) return false;
  // Polish normally precedes the first Show, so a form is usually added before it is shown; the
  // property keeps later events from adding it again.
  if (!widget->property(kHookedProperty).toBool()) Add(*widget);
  // Runs at every show, also after a hide, so the callback has to tell a first show from a later
  // one itself.
  if (type == QEvent::Show && OnFormShow) OnFormShow(*widget);
  return false;
}

void TScreenHook::Add(QWidget& form) {
  // Set before OnFormAdded runs, so events raised by that callback do not add the form twice.
  form.setProperty(kHookedProperty, true);
  // Taken now because by the time destroyed is emitted the form is only a QObject and no longer
  // knows its class.
  const QMetaObject* formClass = form.metaObject();
  connect(&form, &QObject::destroyed, this, [this, formClass] {
    if (OnFormRemoved) OnFormRemoved(formClass);
  });
  if (OnFormAdded) OnFormAdded(form);
}
