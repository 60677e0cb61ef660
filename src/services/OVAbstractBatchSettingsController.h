// OVAbstractBatchSettingsController: the base of the view controller that the batch window shows for its
// settings; the batch window listens to settingsDidChange.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ov {

class OVAbstractBatchSettingsController : public QObject {
    Q_OBJECT
public:
    explicit OVAbstractBatchSettingsController(QObject* parent = nullptr) : QObject(parent) {}

    // The settings view, made by the subclass on first use.
    virtual QWidget* view() { return view_; }
    void setView(QWidget* view) { view_ = view; }

    // Subclasses call this after any setting changed; it emits the signal the batch window listens to.
    virtual void settingsDidChange() { emit settingsChanged(); }

signals:
    void settingsChanged();

private:
    QPointer<QWidget> view_;
};

}  // namespace ov
