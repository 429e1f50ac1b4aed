#include "imaging/picturerect.h"
#include "tools/pictool.h"

static const char* kRectUsage =
    "rect --picture PWxPH --client CWxCH [--zoom Z] [--stretch] [--proportional] [--center] "
    "[--halign left|center|right] [--valign top|center|bottom]";

static bool ParseSize(const QString& text, int& w, int& h)
{
    QStringList parts = text.split(u'x');
    if (parts.size() != 2)
        return false;
    bool ok1 = false, ok2 = false;
    w = parts[0].toInt(&ok1);
    h = parts[1].toInt(&ok2);
    return ok1 && ok2;
}

// With --zoom or an alignment the zoom-and-align view's rule applies; otherwise the
// picture control's rule (fit, then --center).
static int RunRect(const QStringList& in)
{
    QStringList args = in;
    QString picture = TakeOption(args, "--picture");
    QString client = TakeOption(args, "--client");
    QString zoom = TakeOption(args, "--zoom");
    QString halign = TakeOption(args, "--halign");
    QString valign = TakeOption(args, "--valign");
    bool stretch = TakeFlag(args, "--stretch");
    bool proportional = TakeFlag(args, "--proportional");
    bool center = TakeFlag(args, "--center");
    int pw, ph, cw, ch;
    if (!args.isEmpty() || !ParseSize(picture, pw, ph) || !ParseSize(client, cw, ch))
        UsageError(kRectUsage);
    TRect r;
    if (!zoom.isEmpty() || !halign.isEmpty() || !valign.isEmpty()) {
        ZoomAlignInput z;
        z.pictureWidth = pw;
        z.pictureHeight = ph;
        z.clientWidth = cw;
        z.clientHeight = ch;
        bool ok = true;
        z.zoom = zoom.isEmpty() ? 100 : zoom.toInt(&ok);
        if (!ok)
            UsageError(kRectUsage);
        z.stretch = stretch;
        z.proportional = proportional;
        if (halign == "center")
            z.hAlign = ihCenter;
        else if (halign == "right")
            z.hAlign = ihRight;
        else if (!halign.isEmpty() && halign != "left")
            UsageError(kRectUsage);
        if (valign == "center")
            z.vAlign = ivCenter;
        else if (valign == "bottom")
            z.vAlign = ivBottom;
        else if (!valign.isEmpty() && valign != "top")
            UsageError(kRectUsage);
        if (center) {
            z.hAlign = ihCenter;
            z.vAlign = ivCenter;
        }
        r = ZoomAlignPictureRect(z);
    } else {
        r = ImageControlPictureRect(ImageRectInput{pw, ph, cw, ch, stretch, proportional, center});
    }
    PrintLine(QStringLiteral("%1 %2 %3 %4").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom));
    return 0;
}
PICTOOL_NAME_COMMAND("rect", kRectUsage, "print where a picture control draws a picture", RunRect)
