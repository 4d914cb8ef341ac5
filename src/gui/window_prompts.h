#pragma once
// What the window asks of a person: message boxes and the open-file dialog.
// The window talks to this seam only, so tests answer it without blocking.
#include <QString>

class QWidget;

namespace varo::gui {

class WindowPrompts {
 public:
  virtual ~WindowPrompts() = default;
  // Caption "Information" / "Warning" / "Error" unless given.
  virtual void Information(const QString& caption, const QString& text) = 0;
  virtual void Warning(const QString& caption, const QString& text) = 0;
  virtual void Error(const QString& caption, const QString& text) = 0;
  // The package file to open, starting in startDir; empty when cancelled.
  virtual QString OpenPackageFile(const QString& startDir) = 0;
};

// Modal Qt message boxes and the Qt file dialog over an owner window.
class QtWindowPrompts : public WindowPrompts {
 public:
  explicit QtWindowPrompts(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  void Information(const QString& caption, const QString& text) override;
  void Warning(const QString& caption, const QString& text) override;
  void Error(const QString& caption, const QString& text) override;
  QString OpenPackageFile(const QString& startDir) override;

 private:
  QWidget* owner_;
};

// The filters of the open-file dialog, in Qt's notation.
QString PackageFileFilters();

}  // namespace varo::gui
