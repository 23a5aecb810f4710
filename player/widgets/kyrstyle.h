// The application style: Qt's "Windows" style with two changes that every
// view and menu of the player relies on - small icons are 32 pixels, and
// item views with alternating row colours continue their stripes below the
// last row.
#pragma once

#include <QProxyStyle>

class KYRStyle : public QProxyStyle {
    Q_OBJECT

public:
    KYRStyle();
    ~KYRStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
