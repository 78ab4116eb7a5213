/*
 * Maps 0 and each of the board's result codes to a fixed message; any other code is worded by
 * caio::UnknownErrorText.
 */
#include "simulator/errors.h"

#include "driver/error_text.h"
#include "simulator/constants.h"

namespace simboard {

// The limits inside the messages are literal text, so a change to the device count, channel count
// or interval limits has to be repeated here.
std::string ErrorText(int32_t code) {
    namespace err = sim::err;
    switch (code) {
    case 0:
        return "正常終了";
    case err::kUnknownDevice:
        return "指定された名前のデバイスがありません (AIO000～AIO007)";
    case err::kNotOpen:
        return "デバイスIDが無効です (開かれていないデバイスです)";
    case err::kBadChannel:
        return "チャネル番号が範囲外です (0～3)";
    case err::kBadEnable:
        return "チャネルの使用指定が不正です (0 または 1)";
    case err::kBadRange:
        return "入力レンジが不正です (0: ±10V のみ)";
    case err::kBadInterval:
        return "サンプリング間隔が範囲外です (0.1～1000000000 マイクロ秒)";
    case err::kBadStopTimes:
        return "サンプリング回数が不正です (1 以上)";
    case err::kBadMemorySize:
        return "メモリサイズが不正です (1 以上)";
    case err::kRunning:
        return "サンプリング中のため開始できません";
    case err::kNullPointer:
        return "引数のポインタが NULL です";
    case err::kNegativeRoom:
        return "読み出すサンプル数が負の値です";
    case err::kNoSuchIndex:
        return "その番号のデバイスはありません (0～7)";
    case err::kBadTextSize:
        return "文字列バッファのサイズが不正です (1 以上)";
    default:
        break;
    }
    // Reached by codes without a case, such as an arbitrary one given to FailNth.
    return caio::UnknownErrorText(code);
}

} // namespace simboard
