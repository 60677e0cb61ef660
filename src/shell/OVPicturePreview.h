// OVPicturePreview: the editing window's picture until the canvas takes its place: it asks the layer
// controller for the whole picture rendered at the view's size in screen pixels, and draws the result centred
// on the background pattern, turned by the picture's orientation.
#pragma once
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"

namespace ov {

class OVLayerController;

class OVPicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit OVPicturePreview(QWidget* parent = nullptr);
    ~OVPicturePreview() override;

    void setLayerController(std::shared_ptr<OVLayerController> controller);
    std::shared_ptr<OVLayerController> layerController() const { return controller_; }
    // The last rendered picture (before it is turned), or null.
    QImage picture() const { return picture_; }
    int renderedCount() const { return rendered_; }
    // Asks for a new picture at once.
    void requestRender();

    // The size the picture is rendered into for a view of `viewPixels` screen pixels and a picture turned by
    // the orientation: the view's size, width and height swapped for a quarter turn.
    static QSize fitSizeForView(QSize viewPixels, int32_t orientation);

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void observe();

    std::shared_ptr<OVLayerController> controller_;
    QImage picture_;
    QPixmap pattern_;
    QTimer resizeTimer_;
    uint64_t requestSerial_ = 0;
    int rendered_ = 0;
    bool tracedFirstPicture_ = false;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
