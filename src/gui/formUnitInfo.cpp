// The information window that F1 opens, one more per call.
#include "gui/formUnitInfo.h"

#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace varo::gui {

namespace {
// Owned by the program rather than by the main window, as the windows are.
std::vector<std::unique_ptr<TFormInfo>>& Windows() {
  // Every window made by ShowInfo stays here until FreeAll; clearing the vector destroys them all.
  static std::vector<std::unique_ptr<TFormInfo>> windows;
  return windows;
}
}  // namespace

// No parent: the window is top-level and its lifetime rests only on the vector above.
TFormInfo::TFormInfo() : QWidget(nullptr, Qt::Window) {
  setWindowTitle(QStringLiteral("FormInfo"));
  resize(677, 405);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono(QStringLiteral("Courier New"));
  // The monospace hint lets Qt choose another fixed-pitch font when Courier New is missing.
  mono.setStyleHint(QFont::Monospace);
  mono.setFixedPitch(true);
  mono.setPixelSize(13);
  Memo1->setFont(mono);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);
  LabelSignature = new QLabel(this);
  LabelSignature->setObjectName(QStringLiteral("LabelSignature"));
  LabelSignature->setContentsMargins(4, 2, 4, 2);
  LabelSignature->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden until ShowInfo has a signature to show.
  LabelSignature->hide();
  layout->addWidget(LabelSignature);
}

TFormInfo* TFormInfo::ShowInfo(const QString& aHeader, const QString& aStr, const QString& signature) {
  std::unique_ptr<TFormInfo> form(new TFormInfo());
  form->setWindowTitle(aHeader);
  form->Memo1->setPlainText(aStr);
  // The text is set even for an empty signature; only the visibility depends on it.
  form->LabelSignature->setText(QStringLiteral("Package: ") + signature);
  form->LabelSignature->setVisible(!signature.isEmpty());
  form->show();
  Windows().push_back(std::move(form));
  // The pointer stays valid until FreeAll, as the vector owns the window.
  return Windows().back().get();
}

void TFormInfo::FreeAll() { Windows().clear(); }

// Closed windows are only hidden, so they still count until FreeAll.
int TFormInfo::OpenCount() { return static_cast<int>(Windows().size()); }

}  // namespace varo::gui
