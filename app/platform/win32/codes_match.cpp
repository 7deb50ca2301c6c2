// The contract's keys, box flags and answers are Windows' own values, so this backend
// passes them through untranslated; that holds only while they equal windows.h's.
#include <windows.h>

#include "platform/codes.hpp"

namespace vk = quenlow::platform::vk;
namespace box = quenlow::platform::box;

// keyMessage() casts wParam straight into KeyEvent for key-down and key-up messages, so a
// differing value here would report the wrong key without any error at run time. WM_CHAR carries a
// character code instead, which these checks do not cover.
static_assert(vk::Back == VK_BACK && vk::Tab == VK_TAB && vk::Clear == VK_CLEAR && vk::Return == VK_RETURN);
static_assert(vk::Shift == VK_SHIFT && vk::Control == VK_CONTROL && vk::Menu == VK_MENU && vk::Pause == VK_PAUSE);
static_assert(vk::Capital == VK_CAPITAL && vk::Escape == VK_ESCAPE && vk::Space == VK_SPACE && vk::Prior == VK_PRIOR);
static_assert(vk::Next == VK_NEXT && vk::End == VK_END && vk::Home == VK_HOME && vk::Left == VK_LEFT &&
              vk::Up == VK_UP);
static_assert(vk::Right == VK_RIGHT && vk::Down == VK_DOWN && vk::Snapshot == VK_SNAPSHOT && vk::Insert == VK_INSERT);
static_assert(vk::Delete == VK_DELETE && vk::LWin == VK_LWIN && vk::RWin == VK_RWIN && vk::Apps == VK_APPS);
static_assert(vk::Numpad0 == VK_NUMPAD0 && vk::Numpad1 == VK_NUMPAD1 && vk::Numpad2 == VK_NUMPAD2 &&
              vk::Numpad3 == VK_NUMPAD3);
static_assert(vk::Numpad4 == VK_NUMPAD4 && vk::Numpad5 == VK_NUMPAD5 && vk::Numpad6 == VK_NUMPAD6 &&
              vk::Numpad7 == VK_NUMPAD7);
static_assert(vk::Numpad8 == VK_NUMPAD8 && vk::Numpad9 == VK_NUMPAD9);
static_assert(vk::Multiply == VK_MULTIPLY && vk::Add == VK_ADD && vk::Separator == VK_SEPARATOR &&
              vk::Subtract == VK_SUBTRACT);
static_assert(vk::Decimal == VK_DECIMAL && vk::Divide == VK_DIVIDE);
static_assert(vk::F1 == VK_F1 && vk::F2 == VK_F2 && vk::F3 == VK_F3 && vk::F4 == VK_F4 && vk::F5 == VK_F5 &&
              vk::F6 == VK_F6);
static_assert(vk::F7 == VK_F7 && vk::F8 == VK_F8 && vk::F9 == VK_F9 && vk::F10 == VK_F10 && vk::F11 == VK_F11 &&
              vk::F12 == VK_F12);
static_assert(vk::F13 == VK_F13 && vk::F14 == VK_F14 && vk::F15 == VK_F15 && vk::F16 == VK_F16 && vk::F17 == VK_F17 &&
              vk::F18 == VK_F18);
static_assert(vk::F19 == VK_F19 && vk::F20 == VK_F20 && vk::F21 == VK_F21 && vk::F22 == VK_F22 && vk::F23 == VK_F23 &&
              vk::F24 == VK_F24);
static_assert(vk::NumLock == VK_NUMLOCK && vk::Scroll == VK_SCROLL);
// Most OEM codes name a key whose character depends on the keyboard layout, so equal codes do not
// promise equal characters.
static_assert(vk::Oem1 == VK_OEM_1 && vk::OemPlus == VK_OEM_PLUS && vk::OemComma == VK_OEM_COMMA &&
              vk::OemMinus == VK_OEM_MINUS);
static_assert(vk::OemPeriod == VK_OEM_PERIOD && vk::Oem2 == VK_OEM_2 && vk::Oem3 == VK_OEM_3 && vk::Oem4 == VK_OEM_4);
static_assert(vk::Oem5 == VK_OEM_5 && vk::Oem6 == VK_OEM_6 && vk::Oem7 == VK_OEM_7);
// showMessageBox() hands request.flags to MessageBoxW as they are. The button sets are numbers in
// the low four bits, not separate bits, and MB_OK is 0.
static_assert(box::OkOnly == MB_OK && box::OkCancel == MB_OKCANCEL && box::AbortRetryIgnore == MB_ABORTRETRYIGNORE);
static_assert(box::YesNoCancel == MB_YESNOCANCEL && box::YesNo == MB_YESNO && box::RetryCancel == MB_RETRYCANCEL);
// The mask must match too, since it isolates the set: 0x24 & 0xF gives 4, MB_YESNO.
static_assert(box::CancelTryContinue == MB_CANCELTRYCONTINUE && box::ButtonsMask == MB_TYPEMASK);
// Icons also need masking before a comparison: MB_ICONEXCLAMATION, 0x30, contains the bits of both
// MB_ICONERROR, 0x10, and MB_ICONQUESTION, 0x20.
static_assert(box::Critical == MB_ICONERROR && box::Question == MB_ICONQUESTION &&
              box::Exclamation == MB_ICONEXCLAMATION);
static_assert(box::Information == MB_ICONINFORMATION && box::IconMask == MB_ICONMASK);
static_assert(box::DefaultButton1 == MB_DEFBUTTON1 && box::DefaultButton2 == MB_DEFBUTTON2 &&
              box::DefaultButton3 == MB_DEFBUTTON3);
static_assert(box::DefaultButton4 == MB_DEFBUTTON4 && box::DefaultButtonMask == MB_DEFMASK);
// MessageBoxW's result is returned unchanged. No button's code is 0, which stays distinct for a
// box ended by endBox() or refused after quit().
static_assert(box::Ok == IDOK && box::Cancel == IDCANCEL && box::Abort == IDABORT && box::Retry == IDRETRY);
// TryAgain (10) and Continue (11) differ from Retry (4) and Ignore (5).
static_assert(box::Ignore == IDIGNORE && box::Yes == IDYES && box::No == IDNO && box::TryAgain == IDTRYAGAIN &&
              box::Continue == IDCONTINUE);
