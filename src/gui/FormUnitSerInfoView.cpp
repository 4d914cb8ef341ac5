// TFormSerInfoView: the serial log file viewer.
#include "gui/FormUnitSerInfoView.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "package/ansi_text.h"

namespace varo::gui {

namespace {

// The caption every viewer starts with; doShow adds a space and the file name to it.
const QString kDesignCaption = QStringLiteral("View file:");

// A function-local static that holds the viewer opened last. Being a QPointer, it turns null by
// itself once that window is deleted, so Last and doClose never reach a freed widget.
QPointer<TFormSerInfoView>& LastViewer() {
  static QPointer<TFormSerInfoView> last;
  return last;
}

}  // namespace

TFormSerInfoView::TFormSerInfoView(QWidget* owner) : QWidget(owner, Qt::Window) {
  // The viewer is deleted when its window is closed, and that also clears the pointer LastViewer
  // keeps.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(kDesignCaption);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);
  resize(588, 347);
}

TFormSerInfoView::~TFormSerInfoView() = default;

TFormSerInfoView* TFormSerInfoView::doShow(QWidget* aOwn, const QString& aFN, MessageBoxes& boxes) {
  QFile file(aFN);
  if (!file.open(QIODevice::ReadOnly)) {
    boxes.ShowBox("Cannot open file \"" + aFN.toStdString() + "\". " +
                      file.errorString().toStdString(),
                  "Error", BoxIcon::kError, BoxButtons::kOk);
    return nullptr;
  }
  // The whole file is read once and converted from the 8-bit code page by AnsiToUtf8; the shown
  // text is not refreshed later.
  const QByteArray bytes = file.readAll();
  auto* viewer = new TFormSerInfoView(aOwn);
  // Each call replaces the remembered viewer, so earlier viewers stay open but doClose no longer
  // reaches them.
  LastViewer() = viewer;
  viewer->setWindowTitle(kDesignCaption + QLatin1Char(' ') + aFN);
  viewer->Memo1->clear();
  viewer->Memo1->setPlainText(
      QString::fromStdString(AnsiToUtf8(std::string(bytes.constData(), bytes.size()))));
  viewer->show();
  return viewer;
}

void TFormSerInfoView::doClose() {
  // Deleting a null pointer does nothing, so doClose after the window has closed, or a second
  // doClose, has no effect.
  delete LastViewer().data();
  LastViewer() = nullptr;
}

TFormSerInfoView* TFormSerInfoView::Last() { return LastViewer(); }

}  // namespace varo::gui
