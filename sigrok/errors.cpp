/*
 * Turns numeric results into Japanese message text and makes a caller's text fit to quote in a
 * report. The two functions share no state and do not call each other: one maps a code to fixed
 * words, the other filters and shortens a string. Neither reports an error of its own.
 */
#include "sigrok/errors.h"

#include "driver/error_text.h"

namespace srcaio {

// The switch covers 0 and each constant in err. A code added there without a case here still
// compiles, but its text is then the one for unknown codes.
std::string BaseText(int32_t code) {
    switch (code) {
    case 0:
        return "正常終了";
    case err::kUnknownDriver:
        return "指定された名前の libsigrok ドライバがありません";
    case err::kNoDevice:
        return "デバイスが見つかりません";
    case err::kNoAnalogChannel:
        return "デバイスにアナログチャネルがありません";
    case err::kBadOption:
        return "デバイス名のオプションが不正です";
    case err::kNotOpen:
        return "デバイスIDが無効です (開かれていないデバイスです)";
    case err::kBadChannel:
        return "チャネル番号が範囲外です (0～3)";
    case err::kMissingChannel:
        return "デバイスにそのチャネルがありません";
    case err::kBadEnable:
        return "チャネルの使用指定が不正です (0 または 1)";
    case err::kBadRange:
        return "入力レンジが不正です (0: デバイスの現在のレンジのみ)";
    case err::kBadInterval:
        return "デバイスがそのサンプリング間隔に対応していません";
    case err::kBadStopTimes:
        return "サンプリング回数が不正です (1 以上)";
    case err::kBadMemorySize:
        return "メモリサイズが不正です";
    case err::kRunning:
        return "サンプリング中のため実行できません";
    case err::kNoChannel:
        return "使用するチャネルがありません";
    case err::kNullPointer:
        return "引数のポインタが NULL です";
    case err::kNegativeRoom:
        return "読み出すサンプル数が負の値です";
    case err::kNoMemory:
        return "サンプル用のメモリを確保できません";
    case err::kTooManyDevices:
        return "開けるデバイスの数を超えました";
    case err::kEndedEarly:
        return "デバイスがサンプリングを途中で終了しました";
    case err::kSigrok:
        return "libsigrok でエラーが発生しました";
    case err::kFixedRate:
        return "デバイスのサンプリングレートを設定できません";
    case err::kNoSampleLimit:
        return "デバイスのサンプル数の上限を設定できません";
    case err::kNoSuchIndex:
        return "その番号のデバイスはありません";
    case err::kBadTextSize:
        return "文字列バッファのサイズが不正です (1 以上)";
    case err::kBeyondFrame:
        return "サンプリング回数が 1 フレームに入る数を超えています";
    case err::kLinkLost:
        return "デバイスからの応答が途絶えました";
    case err::kHeldTooMuch:
        return "読み出されていないサンプルが上限を超えました (読み出しが追いつきません)";
    default:
        break;
    }
    return caio::UnknownErrorText(code);
}

std::string Quote(const std::string& text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        // Tested before each append, so a text of exactly limit characters gets no dots, while 65
        // characters at the default limit come back as 64 plus three dots.
        if (out.size() == limit) {
            out += "...";
            break;
        }
        // Works byte by byte: a three-byte UTF-8 character becomes three question marks.
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out;
}

} // namespace srcaio
