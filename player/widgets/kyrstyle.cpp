/*
 * Answers two style questions itself, the small icon size and the striping of empty rows, and
 * leaves all other metrics and hints to the wrapped style.
 */
#include "player/widgets/kyrstyle.h"

#include <QStyleFactory>

// The proxy takes ownership of the style created here.
KYRStyle::KYRStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

KYRStyle::~KYRStyle() = default;

int KYRStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == QStyle::PM_SmallIconSize) return 32;
    return value;
}

int KYRStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_ItemView_PaintAlternatingRowColorsForEmptyArea) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
