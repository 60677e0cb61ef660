// OVWindowController: the base of the controllers that show a document in a window, in our small document
// architecture. A document holds its window controllers; adding one to a document sets its document.
#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

namespace ov {

class OVDocument;

class OVWindowController : public QObject {
    Q_OBJECT
public:
    explicit OVWindowController(QObject* parent = nullptr) : QObject(parent) {}

    virtual QWidget* window() = 0;
    OVDocument* document() const;
    // Called by the document when the controller is added to it (the document) or removed (null).
    virtual void setDocument(OVDocument* document);
    virtual void showWindow();
    virtual void close();

private:
    QPointer<QObject> document_;  // the OVDocument
};

}  // namespace ov
