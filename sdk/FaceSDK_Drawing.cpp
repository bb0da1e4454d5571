// Face annotations: a dashed box around the face and a label band on top of it.
#include <cmath>
#include <string>

#include <QCoreApplication>

#include "FaceSDK.h"

namespace {

std::u16string Decimal(std::int32_t AValue) {
    const std::string s = std::to_string(AValue);
    return std::u16string(s.begin(), s.end());
}

QString GenderWord(std::int32_t AGender) {
    if (AGender == 0) return QCoreApplication::translate("FaceSDK", "男");
    if (AGender == 1) return QCoreApplication::translate("FaceSDK", "女");
    return QCoreApplication::translate("FaceSDK", "未知");
}

// Steps shared by both painters: pen, clear brush, font size, the box.
void DrawBox(tk::TCanvas& ACanvas, const __tag_rect& r, tk::TColor AColor, std::int32_t AWidth,
             std::int32_t ATextSize) {
    ACanvas.Pen.Color = AColor;
    ACanvas.Pen.Width = AWidth;
    ACanvas.Pen.Style = tk::psDash;
    ACanvas.Brush.Style = tk::bsClear;  // the box's inside and the gaps between dashes stay
    // An integer divided by 15 never falls on a half, so rounding needs no tie rule.
    ACanvas.Font.Size = ATextSize != 0 ? ATextSize : static_cast<int>(std::lround((r.bottom - r.top) / 15.0));
    ACanvas.RoundRect(r.left, r.top, r.right, r.bottom, 0, 0);
}

// The band from the box's left edge up from its top edge, at least as wide as the box,
// and the text on it.
void DrawLabel(tk::TCanvas& ACanvas, const __tag_rect& r, tk::TColor AColor, const std::u16string& AText) {
    const int w = ACanvas.TextWidth(AText);
    const int h = ACanvas.TextHeight(AText);
    ACanvas.Brush.Style = tk::bsSolid;
    ACanvas.Brush.Color = AColor;
    ACanvas.Font.Color = AColor == tk::clWhite ? tk::clBlack : tk::clWhite;
    ACanvas.Font.Quality = tk::fqClearType;
    int x2 = r.left + w + 10;
    if (x2 < r.right) x2 = r.right;
    ACanvas.RoundRect(r.left, r.top - h - 6, x2, r.top + 1, 0, 0);
    ACanvas.TextOut(r.left + 5, r.top - h - 3, AText);
}

}  // namespace

std::u16string TFaceSDK::AgeGenderLabel(std::int32_t AFaceIdx, const TFaceBaseInfo& AFaceInfo, bool ADrawIndex) {
    // %1 the gender word, %2 the age.
    const QString words = QCoreApplication::translate("FaceSDK", "%1 %2岁")
                              .arg(GenderWord(AFaceInfo.Gender), QString::number(AFaceInfo.Age));
    std::u16string text = words.toStdU16String();
    if (ADrawIndex && AFaceIdx != -1) text = Decimal(AFaceIdx) + u" " + text;
    return text;
}

void TFaceSDK::DrawFaceRectAgeGender(tk::TCanvas& ACanvas, std::int32_t AFaceIdx, TFaceBaseInfo AFaceInfo,
                                        tk::TColor AColor, std::int32_t AWidth, bool ADrawIndex,
                                        std::int32_t ATextSize) {
    DrawBox(ACanvas, AFaceInfo.FaceRect, AColor, AWidth, ATextSize);
    DrawLabel(ACanvas, AFaceInfo.FaceRect, AColor, AgeGenderLabel(AFaceIdx, AFaceInfo, ADrawIndex));
    ACanvas.Refresh();
}

void TFaceSDK::DrawFaceRectCompare(tk::TCanvas& ACanvas, std::int32_t AFaceIdx, const std::u16string& AText,
                                      TFaceBaseInfo AFaceInfo, tk::TColor AColor, std::int32_t AWidth,
                                      bool ADrawIndex, std::int32_t ATextSize) {
    DrawBox(ACanvas, AFaceInfo.FaceRect, AColor, AWidth, ATextSize);
    std::u16string text = AText;
    if (text.empty() && ADrawIndex && AFaceIdx != -1) text = Decimal(AFaceIdx);
    if (!text.empty()) DrawLabel(ACanvas, AFaceInfo.FaceRect, AColor, text);
    ACanvas.Refresh();
}
