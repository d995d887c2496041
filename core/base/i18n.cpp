#include "core/base/i18n.h"

#include <array>
#include <atomic>
#include <unordered_map>

namespace qv {

namespace {

constexpr StringEntry kStrings[] = {
    // Worker log lines
    {"monitoring_start", "모니터링 시작", "Monitoring started"},
    {"alert_blocked", "알림 차단: {reasons}", "Alerts blocked: {reasons}"},
    {"alert_active", "알림 활성: 거래일/시간대 OK", "Alerts active: trading day / time OK"},
    {"auto_reactivated", "자동 재활성화 완료", "Auto-reactivated all positions"},
    {"fetching_price", "{name} 가격 조회 중...", "Fetching price: {name}..."},
    {"fetch_failed", "조회 실패: {name} (#{count}) | {error}", "Fetch failed: {name} (#{count}) | {error}"},
    {"no_active_stocks", "조회된 종목 없음", "No active stocks found"},
    {"next_check", "다음 체크: {minutes}분 후 | 리스크={risk} | 장중={market}",
     "Next check: {minutes}m | risk={risk} | market={market}"},
    {"ph_cleanup_done", "price_history cleanup 완료 (보관 {days}일)",
     "price_history cleanup done (keep {days} days)"},
    {"backfill_error", "백필 오류(무시): {error}", "Backfill error (ignored): {error}"},
    {"fx_failed_stored", "환율 조회 실패: {error} | 저장된 환율 {rate}원 ({date}) 사용",
     "Exchange rate look-up failed: {error} | using the stored rate {rate} KRW ({date})"},
    {"fx_failed_none", "환율 조회 실패: {error} | 저장된 환율 없음, 미국 종목은 합계에서 제외",
     "Exchange rate look-up failed: {error} | no stored rate, US holdings left out of the totals"},
    {"split_applied_log", "액면분할 반영: {name} {ratio}", "Stock split applied: {name} {ratio}"},
    {"split_save_failed", "액면분할 저장 실패: {name}", "Could not save the split for {name}"},
    {"split_notice_header", "✂️ 액면분할 반영", "✂️ Stock split applied"},
    {"split_label_ratio", "분할", "Split"},
    {"split_label_qty", "수량", "Quantity"},
    {"split_label_goal", "목표가", "Price goal"},
    {"split_notice_footer", "평가금액은 그대로이며, 이번 점검에서는 가격 알림을 보내지 않습니다.",
     "The holding's value is unchanged; no price alert is sent in this check."},
    {"stale_quote_notice",
     "⏸ 시세 멈춤\n종목: {name} ({code})\n출처: {source}\n마지막 시세 시각: {time}\n"
     "확인 시각: {now}",
     "⏸ Quote frozen\nStock: {name} ({code})\nSource: {source}\nLast quote time: {time}\nChecked: {now}"},
    {"fx_missing_note", "※ 환율 미확인: 미국 종목 {count}개는 합계에서 제외",
     "* No exchange rate yet: {count} US holding(s) left out of the totals"},

    // Problems with config.json and with stored holdings, logged each cycle and shown by the window
    {"cfg_unreadable", "config.json을 읽을 수 없습니다: {path}", "config.json cannot be read: {path}"},
    {"cfg_bad_json", "config.json이 올바른 JSON이 아닙니다: {line}행 {column}열 ({byte}번째 바이트){reason}",
     "config.json is not valid JSON at line {line}, column {column} (byte {byte}){reason}"},
    {"cfg_not_map", "config.json에는 설정 맵이 있어야 하는데 {kind} 형식입니다",
     "config.json does not hold a map of settings but {kind}"},
    {"cfg_defaults_used", "[ERROR] {error}; 파일을 고칠 때까지 기본 설정을 사용합니다",
     "[ERROR] {error}; the defaults are used until the file is repaired"},
    {"cfg_mistyped",
     "[WARN] config.json: \"{key}\"은(는) {kind} 형식이어야 합니다. 기본값{default}을 사용합니다",
     "[WARN] config.json: \"{key}\" does not hold {kind}; its default{default} is used"},
    {"kind_number", "숫자", "a number"},
    {"kind_text", "텍스트", "text"},
    {"kind_bool", "true/false", "true/false"},
    {"kind_list", "목록", "a list"},
    {"kind_map", "맵", "a map"},
    {"kind_null", "null", "null"},
    {"kind_other", "다른 값", "something else"},
    {"holding_unusable", "[ERROR] {label}: {reason}; 이 종목은 모니터링하지 않습니다",
     "[ERROR] {label}: {reason}; this holding is not monitored"},
    {"holding_not_number", "{field} {value}: 숫자가 아닙니다", "{field} {value} is not a number"},
    {"holding_negative", "{field} {value}: 음수입니다", "{field} {value} is negative"},
    {"holding_pct_too_big", "[WARN] {label}: {field} {value}: 100 % 이상입니다 (비율로 적습니다: 0.1 = 10 %)",
     "[WARN] {label}: {field} {value} is 100 % or more (a fraction is meant: 0.1 = 10 %)"},
    {"positions_hand_edited",
     "[WARN] positions.csv가 다른 프로그램에서 바뀌어 읽지 않습니다: 종목은 데이터베이스에서 가져옵니다. 이 "
     "파일을 "
     "쓰려면 실행하세요: {command}",
     "[WARN] positions.csv was changed by another program and is not read: the holdings come from the "
     "database. "
     "To use the file, run: {command}"},

    // Reasons joined into alert_blocked
    {"block_weekend", "주말", "Weekend"},
    {"block_holiday", "공휴일/비거래일", "Holiday/non-trading day"},
    {"block_offhours", "장외시간", "Off-hours"},

    // Message headers
    {"trail_trigger_header", "🚨 매도 알림 (Trailing Stop TRIGGER)", "🚨 Sell Alert (Trailing Stop TRIGGER)"},
    {"trail_near_header", "⚠️ 근접 경고 (Trailing Stop NEAR)",
     "⚠️ Near Alert (Trailing Stop NEAR)"},
    {"sl_trigger_header", "🛑 손절 알림 (Stop-loss TRIGGER)",
     "🛑 Stop-Loss Alert (Stop-loss TRIGGER)"},
    {"sl_near_header", "⚡ 손절 근접 (Stop-loss NEAR)", "⚡ Stop-Loss Near (Stop-loss NEAR)"},
    {"hourly_header", "📊 1시간 요약 | {nows}", "📊 Hourly Summary | {nows}"},
    {"daily_header", "📋 일일 요약 | {nows}", "📋 Daily Summary | {nows}"},
    {"report_header", "📑 16시 리포트 | {nows}", "📑 After-Close Report | {nows}"},
    {"crash_header", "⚡ 급락 경고", "⚡ Crash Alert"},
    {"take_profit_header", "💡 부분 익절 제안", "💡 Partial Take-Profit Suggestion"},
    {"price_fail_header", "⚠️ 가격 조회 실패 경고", "⚠️ Price Fetch Failure"},
    {"rebalance_header", "🔁 리밸런싱 경고", "🔁 Rebalancing Alert"},
    {"goal_reached_header", "🎯 [목표가 도달]", "🎯 [Goal Price Reached]"},

    // Message labels
    {"label_stock", "종목", "Stock"},
    {"label_time", "시각", "Time"},
    {"label_cur_price", "현재가", "Price"},
    {"label_peak_price", "피크가", "Peak"},
    {"label_trail_line", "Trail선", "Trail"},
    {"label_peak_drop", "피크 대비 하락", "Drop from peak"},
    {"label_distance", "거리", "Distance"},
    {"label_sl_line", "손절선", "Stop"},
    {"label_risk", "리스크", "Risk"},
    {"label_pnl", "손익", "P&L"},
    {"label_total_buy", "총 매수", "Total Buy"},
    {"label_total_eval", "총 평가", "Total Eval"},
    {"label_near_criteria", "NEAR 기준", "NEAR threshold"},
    {"label_prev_close", "전일종가", "Prev Close"},
    {"label_change_rate", "변동률", "Change"},
    {"label_profit_rate", "수익률", "Return"},
    {"label_criteria", "기준", "threshold"},
    {"label_suggest", "제안", "Suggestion"},
    {"label_sell_pct", "물량 익절", "position sell"},
    {"label_reason", "사유", "Reason"},
    {"label_daily_once", "(동일 종목은 하루 1회만 알림)", "(alert sent once per day per stock)"},
    {"label_goal_price", "목표가", "Goal Price"},
    {"label_buy_price", "매수가", "Buy Price"},
    {"label_profit_pct", "수익률", "Return"},
    {"label_eval_pnl", "평가손익", "Eval P&L"},
    {"label_qty", "수량", "Qty"},
    {"label_shares", "주", "shs"},
    {"label_won", "원", ""},  // empty on purpose: English falls back to the Korean unit

    // Monthly statistics report
    {"monthly_report_header", "📈 월간 통계 리포트 ({period})", "📈 Monthly Stats Report ({period})"},
    {"monthly_total_alerts", "- 총 알림: {count}건", "- Total alerts: {count}"},
    {"monthly_level", "- 레벨: {data}", "- Level: {data}"},
    {"monthly_type", "- 유형: {data}", "- Type: {data}"},
    {"monthly_top_stocks", "- TOP 종목: {data}", "- Top stocks: {data}"},

    // Event names, stored as the type of each alert-history entry
    {"evt_price_fail", "가격조회실패", "PriceFetchFailed"},
    {"evt_rebalance", "리밸런싱경고", "RebalancingAlert"},
    {"evt_crash", "급락경고", "CrashAlert"},
    {"evt_split", "액면분할", "StockSplit"},
    {"evt_stale_quote", "시세멈춤", "QuoteFrozen"},
    {"evt_take_profit", "부분익절제안", "TakeProfitSuggestion"},
    {"evt_sl_near", "손절근접경고", "StopLossNear"},
    {"evt_sl_trigger", "손절알림", "StopLossTrigger"},
    {"evt_goal_reached", "목표가도달", "GoalReached"},
    {"evt_trail_near", "트레일근접경고", "TrailStopNear"},
    {"evt_trail_trigger", "매도알림", "TrailStopTrigger"},
    {"evt_hourly", "1시간요약", "HourlySummary"},
    {"evt_daily", "일일요약", "DailySummary"},
    {"evt_report", "16시리포트", "AfterCloseReport"},
    {"evt_monthly", "월간통계", "MonthlyStats"},
    {"portfolio_label", "포트폴리오", "Portfolio"},

    // Navigation
    {"nav_dashboard", "대시보드", "Dashboard"},
    {"nav_stocks", "종목 관리", "Stocks"},
    {"nav_chart", "차트", "Chart"},
    {"nav_compare", "차트 비교", "Compare"},
    {"nav_rebalance", "리밸런싱", "Rebalance"},
    {"nav_alerts", "알림", "Alerts"},
    {"nav_settings", "설정", "Settings"},
    {"nav_about", "정보", "About"},

    // Channel editor: setup guides of the ntfy and email channels
    {"guide_ntfy_title", "📌  ntfy 푸시 알림 설정 방법", "📌  Setting up ntfy push notifications"},
    {"guide_ntfy_body",
     "1. 휴대폰에 ntfy 앱(Android/iOS)을 설치합니다.\n"
     "2. 앱에서 [+] 버튼으로 주제(topic)를 구독합니다. 남이 짐작하기 어려운 긴 이름을 쓰세요.\n"
     "3. 서버 주소 뒤에 주제 이름을 붙여 위 URL 칸에 입력합니다.\n"
     "4. 직접 운영하는 ntfy 서버도 같은 형식으로 쓸 수 있습니다.\n"
     "   접근 제어가 있으면 https://사용자:비밀번호@서버/주제 형식으로 입력합니다.\n"
     "\n"
     "매도·손절 신호(TRIGGER)는 높은 우선순위(high)로, 나머지 알림은 기본 우선순위로 보냅니다.\n"
     "주제 이름을 아는 사람은 누구나 알림을 볼 수 있습니다.\n"
     "\n"
     "예시 URL:\n"
     "https://ntfy.sh/quorvane-k7x92p-alerts",
     "1. Install the ntfy app (Android/iOS) on your phone.\n"
     "2. Subscribe to a topic with the [+] button. Pick a long name nobody can guess.\n"
     "3. Enter the server address followed by the topic name in the URL field above.\n"
     "4. Your own ntfy server works the same way.\n"
     "   With access control, enter https://user:password@server/topic.\n"
     "\n"
     "Sell and stop-loss signals (TRIGGER) go out at high priority, every other alert at the default one.\n"
     "Anyone who knows the topic name can read its notifications.\n"
     "\n"
     "Example URL:\n"
     "https://ntfy.sh/quorvane-k7x92p-alerts"},
    {"guide_email_title", "📌  이메일(SMTP) 알림 설정 방법", "📌  Setting up email (SMTP) alerts"},
    {"guide_email_body",
     "1. 메일 서비스의 SMTP 서버와 포트를 확인해 위 URL 칸에 입력합니다.\n"
     "   smtps://서버:465 (처음부터 암호화) 또는 smtp://서버:587 (STARTTLS)\n"
     "   Gmail: smtps://smtp.gmail.com:465  /  네이버: smtps://smtp.naver.com:465\n"
     "2. SMTP 계정(보통 메일 주소)과 비밀번호를 입력합니다.\n"
     "   Gmail은 2단계 인증을 켠 뒤 발급한 앱 비밀번호를, 네이버는 환경설정에서 SMTP 사용을 켜야 합니다.\n"
     "3. 보내는 주소와 받는 주소를 입력합니다. 받는 주소는 쉼표로 구분해 여러 개 쓸 수 있습니다.\n"
     "\n"
     "알림 메시지의 첫 줄이 메일 제목이 됩니다.\n"
     "비밀번호는 암호화된 연결로만 보내며 로그와 오류 문구에 나타나지 않습니다.\n"
     "설정 파일(config.json)은 이 사용자 계정만 읽을 수 있게 저장됩니다.",
     "1. Look up your mail service's SMTP server and port and enter them in the URL field above.\n"
     "   smtps://server:465 (encrypted from the start) or smtp://server:587 (STARTTLS)\n"
     "   Gmail: smtps://smtp.gmail.com:465  /  Naver: smtps://smtp.naver.com:465\n"
     "2. Enter the SMTP account (usually your mail address) and its password.\n"
     "   Gmail needs an app password created after turning on 2-step verification; Naver needs SMTP "
     "turned on in its mail settings.\n"
     "3. Enter the sender and the recipient addresses. Separate several recipients with commas.\n"
     "\n"
     "The first line of each alert becomes the subject.\n"
     "The password is sent only over an encrypted connection and never appears in a log line or an "
     "error text.\n"
     "The settings file (config.json) is saved readable by this user account only."},

    // Settings page: section titles
    {"settings_section_language", "🌐 언어", "🌐 Language"},
    {"settings_section_webhook", "🔔 웹훅 알림", "🔔 Webhook Notifications"},
    {"settings_section_trailing", "📉 트레일링 스탑", "📉 Trailing Stop"},
    {"settings_section_market", "🕘 장 운영 시간", "🕘 Market Hours"},
    {"settings_section_near_alert", "⚠️ 근접 경고", "⚠️ Near Alerts"},
    {"settings_section_notify", "📨 알림 설정", "📨 Notifications"},
    {"settings_section_adaptive", "⏱️ 적응형 체크 주기", "⏱️ Adaptive Check Interval"},
    {"settings_section_risk", "🛡️ 리스크 기준", "🛡️ Risk Thresholds"},
    {"settings_section_interval", "⏲️ 체크 주기", "⏲️ Check Interval"},
    {"settings_section_reactivate", "🔄 자동 재활성화", "🔄 Auto Reactivation"},
    {"settings_section_takeprofit", "💡 부분 익절", "💡 Partial Take-Profit"},
    {"settings_section_crash", "⚡ 급락 경고", "⚡ Crash Alerts"},
    {"settings_section_atr", "📐 ATR 기반 트레일링", "📐 ATR-Based Trailing"},
    {"settings_section_db", "🗄️ 데이터베이스", "🗄️ Database"},
    {"settings_section_time_range", "🕒 알림 허용 시간대", "🕒 Notification Hours"},
    {"settings_section_update", "⬆️ 업데이트", "⬆️ Updates"},
    {"settings_section_font", "🔤 글꼴 크기", "🔤 Font Size"},
    {"settings_section_master", "📚 종목 마스터", "📚 Stock Master"},
    {"settings_section_data", "💾 데이터 관리", "💾 Data Management"},
    {"settings_section_rebalance", "🔁 리밸런싱", "🔁 Rebalancing"},
    {"settings_section_templates", "📝 메시지 템플릿", "📝 Message Templates"},

    // Settings page: language
    {"settings_language_ko", "한국어 (Korean)", "한국어 (Korean)"},
    {"settings_language_en", "English (영어)", "English (영어)"},
    {"settings_language_note", "알림 메시지와 로그에 바로 적용됩니다. 화면 문구는 다시 열 때 바뀝니다.",
     "Applies to alert messages and log lines at once. Screen labels change when reopened."},

    // Settings page: saving and updates
    {"settings_save_ok", "설정이 저장되었습니다.", "Settings saved."},
    {"settings_save_title", "저장 완료", "Saved"},
    {"settings_update_info", "시작할 때 새 버전이 있는지 확인합니다.",
     "Checks for a new version at start-up."},
    {"settings_update_info2", "설치 파일은 SHA-256 검증을 마친 뒤에만 실행됩니다.",
     "Installers run only after their SHA-256 digest has been verified."},

    // Settings page: font
    {"settings_font_note", "화면 글꼴 크기를 고르세요.", "Choose the size of the window's text."},
    {"settings_font_restart_note", "글꼴 크기는 다시 시작한 뒤 적용됩니다.",
     "The font size applies after a restart."},
    {"settings_font_normal", "보통", "Normal"},
    {"settings_font_large", "크게", "Large"},
    {"settings_font_xlarge", "아주 크게", "Extra large"},

    // Settings page: stock master
    {"settings_master_note", "종목 검색 데이터: {src}", "Stock search data: {src}"},
    {"settings_master_src_krx", "한국거래소(KRX) 상장법인 목록", "KRX listed companies"},
    {"settings_master_src_fallback", "내장 목록", "Built-in list"},
    {"settings_master_btn_update", "🔄 종목 마스터 갱신", "🔄 Update stock master"},
    {"settings_master_updating", "⏳ 갱신 중...", "⏳ Updating..."},
    {"settings_master_done", "✅ {count}종목 갱신 완료", "✅ {count} stocks updated"},
    {"settings_master_fail", "⚠️ 실패: {msg}", "⚠️ Failed: {msg}"},
    {"settings_master_total", "전체 {total}종목 (코스피 {ks} / 코스닥 {kq})",
     "{total} stocks in total (KOSPI {ks} / KOSDAQ {kq})"},

    // Settings page: data
    {"settings_data_state_note", "모니터링 상태(피크가, 알림 기록)를 처음 상태로 되돌립니다.",
     "Resets the monitoring state (peaks, alert records)."},
    {"settings_data_reset_btn", "🗑️ 상태 초기화", "🗑️ Reset state"},
    {"settings_data_chart_expand", "📈 차트 기간 늘리기", "📈 Extend chart range"},
    {"settings_data_history_label", "가격 기록 보관 기간", "Keep price history for"},
    {"settings_data_history_unit", "일", "days"},

    // Settings page: rebalancing
    {"settings_rebalance_enable", "리밸런싱 경고 사용", "Enable rebalancing alerts"},
    {"settings_rebalance_thr", "비중 편차 기준 (%p)", "Weight drift threshold (%p)"},
    {"settings_rebalance_cd", "재경고 간격 (분)", "Re-alert interval (min)"},
    {"settings_rebalance_hint", "목표 비중은 리밸런싱 화면에서 정합니다.",
     "Target weights are set on the Rebalance page."},

    // Settings page: templates
    {"settings_template_btn", "📝 템플릿 편집", "📝 Edit templates"},
    {"settings_template_note", "알림 종류마다 메시지 형식을 직접 정할 수 있습니다.",
     "Write your own message format for each kind of alert."},

    // Buttons and dialogs
    {"btn_save", "💾 저장", "💾 Save"},
    {"btn_cancel", "취소", "Cancel"},
    {"btn_close", "닫기", "Close"},
    {"btn_test", "🧪 테스트", "🧪 Test"},
    {"dialog_select_required", "먼저 항목을 선택하세요.", "Please select an item first."},
    {"dialog_select_required_title", "선택 필요", "Selection required"},
    {"reset_state_confirm_title", "상태 초기화", "Reset state"},
    {"reset_state_confirm_msg", "모니터링 상태를 초기화할까요? 피크가와 알림 기록이 지워집니다.",
     "Reset the monitoring state? Peaks and alert records will be cleared."},
    // Stop simulation
    {"sim_toggle", "🧪 스탑 시뮬레이션", "🧪 Stop simulation"},
    {"sim_exit_label", "청산 {date} {price} ({ret})", "Exit {date} {price} ({ret})"},
    {"sim_editor_exit", "이 비율이었다면: 청산 {date}, {ret} (보유 시 {hold})",
     "With this distance: exit {date}, {ret} (held: {hold})"},
    {"sim_editor_no_exit", "아직 청산되지 않음 (보유 시 {hold})", "No exit yet (held: {hold})"},
    {"sim_no_history", "시뮬레이션할 가격 이력이 없습니다", "No price history to simulate"},
    {"sim_col_distance", "거리", "Distance"},
    {"sim_col_exit_date", "청산일", "Exit date"},
    {"sim_col_exit_price", "청산가", "Exit price"},
    {"sim_col_return", "수익률", "Return"},
    {"sim_col_hold", "보유 시 수익률", "Return if held"},
    {"sim_fee_note", "수수료·세금 미반영", "Fees and taxes not included"},
    {"sim_loading", "⏳ 가격 이력 불러오는 중... ({done}/{total})",
     "⏳ Loading price history... ({done}/{total})"},
    {"sim_fetch_failed",
     "⚠️ 가격 이력 조회 실패: {error} — 저장된 이력으로 시뮬레이션합니다",
     "⚠️ Price history look-up failed: {error} — simulating what is stored"},
    {"sim_span", "{from} ~ {to}, 현재 설정 {trail} / 손절 {stop}: {result}",
     "{from} to {to}, current setting {trail} / stop-loss {stop}: {result}"},
    {"sim_marks", "★ 최고 수익률   ● 현재 설정", "★ best return   ● current setting"},

    // The jump guard's log line: a price too far from its reference that the next source did not confirm
    {"price_jump_suspect",
     "[WARN] {label}: {source} 가격 {price}은(는) {reference_kind} {reference} 대비 {change}로 "
     "일일 한도를 넘고, {second}. 이번 점검에서는 이 가격을 쓰지 않습니다 (알림·피크·저장 없음)",
     "[WARN] {label}: the price {price} from {source} is {change} against the {reference_kind} {reference}, "
     "beyond the daily limit, and {second}. This check does not use it (no alert, peak or stored price)"},
    {"price_jump_ref_prev_close", "전일 종가", "previous close"},
    {"price_jump_ref_last", "마지막 저장 가격", "last stored price"},
    {"price_jump_disagrees", "다음 소스 {source}은(는) {price}입니다",
     "the next source {source} says {price}"},
    {"price_jump_unconfirmed", "다음 소스에서 확인하지 못했습니다: {error}",
     "the next source could not confirm it: {error}"},

    // Stock editor, alert page and chart page: failures and questions
    {"quote_fail_unreachable", "❌ 조회 실패: 연결할 수 없음", "❌ Look-up failed: cannot connect"},
    {"quote_fail_timeout", "❌ 조회 실패: 시간 초과", "❌ Look-up failed: timed out"},
    {"quote_fail_not_found", "❌ 조회 실패: 종목을 찾을 수 없음", "❌ Look-up failed: no such stock"},
    {"quote_fail_no_answer", "{seconds}초 안에 응답이 없습니다.", "No answer within {seconds} s."},
    {"editor_discard_title", "변경 취소", "Discard changes"},
    {"editor_discard_msg", "변경한 내용이 저장되지 않았습니다. 닫을까요?",
     "Your changes have not been saved. Close anyway?"},
    {"browser_open_failed", "브라우저를 열 수 없습니다: {url}", "Could not open a browser: {url}"},

    // Store writes that failed (a full disk): the monitor goes on
    {"log_history_write_failed", "[WARN] 알림 기록을 저장하지 못했습니다: {reason}",
     "[WARN] The alert history could not be written: {reason}"},
    {"log_state_write_failed",
     "[WARN] 모니터링 상태를 저장하지 못했습니다. 저장될 때까지 이 프로세스가 보낸 알림을 기억합니다: "
     "{reason}",
     "[WARN] The monitoring state could not be written; until it can, this process remembers the alerts it "
     "sent: {reason}"},
    {"log_holdings_write_failed", "[WARN] 알림 후 종목의 감시 중지를 저장하지 못했습니다: {reason}",
     "[WARN] Switching the holding off after its alert could not be written: {reason}"},

    // The data directory, the portfolio choice and the monitor's own lines
    {"data_dir_cannot_create", "데이터 폴더를 만들 수 없습니다: {path}: {reason}",
     "cannot create the data directory folder {path}: {reason}"},
    {"data_dir_cannot_write", "데이터 폴더에 쓸 수 없습니다: {path}: {reason}",
     "cannot write into the data directory folder {path}: {reason}"},
    {"data_dir_missing", "데이터 폴더가 없습니다: {path}", "no data directory at {path}"},
    {"data_dir_retry", "[ERROR] {error}; {minutes}분마다 다시 시도합니다",
     "[ERROR] {error}; trying again every {minutes} min"},
    {"data_dir_recovered", "데이터 폴더를 다시 쓸 수 있습니다: {path}",
     "the data directory can be used again: {path}"},
    {"kind_clock_time", "HH:MM 시각", "a time (HH:MM)"},
    {"kind_fraction", "0과 1 사이의 비율", "a fraction between 0 and 1"},
    {"kind_positive", "0보다 큰 숫자", "a number above 0"},
    {"kind_not_negative", "0 이상의 숫자", "a number of 0 or more"},
    {"cfg_unknown_key", "[WARN] config.json: \"{key}\"은(는) 설정이 아닙니다. \"{nearest}\"을(를) 뜻했나요?",
     "[WARN] config.json: \"{key}\" is not a setting; did you mean \"{nearest}\"?"},
    {"cli_data_location", "데이터 폴더: {base} | 포트폴리오: {portfolio}", "data directory: {base} | portfolio: {portfolio}"},
    {"cli_cycle_done",
     "사이클 완료: 종목 {holdings}개, 가격 확인 {priced}개{sources}, 실패한 조회 {failed}건, 알림 전송 {delivered}건, "
     "전송 실패 {undelivered}건, 다음 체크 {minutes}분 후",
     "cycle done: {holdings}, {priced} priced{sources}, {failed}, {delivered}, {undelivered}, next check in {minutes} "
     "min"},
    {"cli_nothing_priced", "가격을 확인한 활성 종목이 없습니다", "no active holding could be priced"},
    {"cli_last_cycle", "마지막 사이클: {ts} | 리스크 {risk} | 종목 {holdings}개 중 {priced}개 가격 확인 | 다음 체크 {next}",
     "last cycle: {ts} | risk {risk} | {priced} of {holdings} holdings priced | next check {next}"},
    {"cli_last_cycle_none", "마지막 사이클: 기록 없음", "last cycle: none recorded"},
    {"cli_holdings_count", "종목: {count}개 (활성 {active}개)", "holdings: {count} ({active} active)"},
    {"cli_last_alerts", "최근 알림:", "last alerts:"},
    {"cli_last_alerts_none", "최근 알림: 없음", "last alerts: none"},
    {"cli_import_stored", "{file}에서 종목 {count}개를 저장했습니다 (건너뛴 행 {skipped}개):",
     "stored {count} from {file} ({skipped} skipped):"},
    {"cli_row_skipped", "{line}행 건너뜀: {reason}", "line {line} skipped: {reason}"},
    {"cli_import_unchanged", "{error}; 저장된 종목은 그대로입니다", "{error}; the stored holdings are unchanged"},
    {"cli_import_failed", "종목을 저장할 수 없습니다: {error}", "the holdings could not be stored: {error}"},
    {"cli_exported", "종목 {count}개를 {file}에 내보냈습니다", "exported {count} to {file}"},
    {"cli_export_failed", "{file}에 쓸 수 없습니다: {error}", "cannot write {file}: {error}"},
    {"cli_no_holdings", "저장된 종목이 없습니다; 창에서 추가하거나 다음으로 가져오세요: quorvane-monitor holdings import FILE",
     "no holdings stored; add them in the window or with: quorvane-monitor holdings import FILE"},
    {"cli_holdings_total", "종목 {count}개", "{count}"},
    {"cli_col_code", "코드", "code"},
    {"cli_col_name", "종목명", "name"},
    {"cli_col_market", "시장", "market"},
    {"cli_col_qty", "수량", "qty"},
    {"cli_col_buy_price", "매수가", "buy price"},
    {"cli_col_target", "목표가", "target"},
    {"cli_col_trailing", "트레일링", "trailing"},
    {"cli_col_stop_loss", "손절", "stop loss"},
    {"cli_col_active", "활성", "active"},
    {"cli_col_buy_date", "매수일", "buy date"},
    {"cli_yes", "예", "yes"},
    {"cli_no", "아니오", "no"},
    {"csv_empty_code", "코드가 비어 있습니다", "empty code"},
    {"csv_not_number", "{field}이(가) 유한한 숫자가 아닙니다: {value}", "{field} is not a finite number: {value}"},
    {"csv_negative", "{field}이(가) 음수입니다: {value}", "negative {field}: {value}"},
    {"csv_unknown_market", "알 수 없는 시장 {market} (KS, KQ, ET, US 중 하나)", "unknown market {market} (KS, KQ, ET or US)"},
    {"csv_repeats", "{line}행의 종목 {key}이(가) 다시 나옵니다", "repeats the holding {key} of line {line}"},
    {"csv_cannot_read", "{file}을(를) 읽을 수 없습니다", "cannot read {file}"},
    {"csv_no_header", "{file}에 머리글 행이 없습니다", "{file} has no header row"},
    {"csv_no_code", "{file}에 code 열이 없습니다 (머리글이 열 이름을 정합니다: code,name,market,qty,...)",
     "{file} has no code column (the header names the columns: code,name,market,qty,...)"},
    {"csv_no_rows", "{file}에 쓸 수 있는 종목 행이 없습니다", "{file} has no usable holding row"},
    {"portfolio_unknown", "{name} 포트폴리오가 없습니다; 있는 포트폴리오: {list} (--create로 새로 만듭니다)",
     "no portfolio named {name}; known portfolios: {list} (--create makes a new one)"},

    // Backup and restore
    {"backup_not_quorvane",
     "Quorvane 백업 파일이 아닙니다: 백업 정보(quorvane-backup.json)도, 맨 위의 config.json·positions.csv·"
     "quorvane.db도 없습니다.",
     "Not a Quorvane backup file: it holds neither a backup manifest (quorvane-backup.json) nor a "
     "config.json, positions.csv or quorvane.db at its top level."},
    {"backup_target_inside",
     "백업 파일을 포트폴리오 폴더나 데이터 폴더 안({dir})에는 저장할 수 없습니다. 그곳의 백업은 다음 백업에 "
     "함께 담기고, 복원으로 폴더가 바뀌면 사라집니다. 문서 폴더처럼 다른 곳을 고르세요.",
     "A backup cannot be saved inside the portfolio folder or the data directory ({dir}): it would be "
     "swept into the next backup and lost when a restore replaces the folder. Choose another place, such "
     "as your Documents folder."},
    {"backup_ratio_refused",
     "압축 폭탄일 수 있는 항목이라 복원하지 않습니다: {name} ({packed}바이트가 {size}바이트로 풀린다고 "
     "적혀 있습니다. 허용: {ratio}배까지).",
     "Not restored, the member may be an archive bomb: {name} (states {size} bytes unpacked from {packed} "
     "bytes; at most {ratio} times is accepted)."},
    {"backup_no_room",
     "디스크 공간이 부족해 복원하지 않습니다: {need}바이트가 필요하지만 {dir}에는 {free}바이트만 남아 "
     "있습니다.",
     "Not restored, the disk is too full: {need} bytes are needed but only {free} bytes are free at {dir}."},
    {"backup_member_windows_name", "Windows에서 쓸 수 없는 항목 이름: {name}",
     "A member name Windows cannot hold: {name}"},
    {"backup_manifest_bad", "백업 정보(quorvane-backup.json)를 읽을 수 없습니다: {why}",
     "The backup manifest (quorvane-backup.json) cannot be read: {why}"},
    {"backup_manifest_newer",
     "더 새 버전의 Quorvane가 만든 백업입니다 (형식 {format}). 프로그램을 업데이트한 뒤 복원하세요.",
     "The backup was made by a newer Quorvane (format {format}). Update the program, then restore."},
    {"backup_member_missing", "백업 정보에 있는 항목이 백업 파일에 없습니다: {name}",
     "A member listed in the backup manifest is missing from the archive: {name}"},
    {"backup_member_extra", "백업 정보에 없는 항목이 백업 파일에 있습니다: {name}",
     "The archive holds a member the backup manifest does not list: {name}"},
    {"backup_member_changed", "백업 정보와 내용이 다른 항목: {name} (백업 후 바뀌었거나 손상되었습니다)",
     "A member differs from the backup manifest: {name} (changed or damaged since the backup)"},
    {"restore_kept_note", "바뀌기 전의 포트폴리오는 {folder} 폴더에 보관했습니다.",
     "The portfolio as it was before is kept in the folder {folder}."},
    // One monitor per portfolio, in the headless monitor
    {"cli_lock_held", "포트폴리오 {portfolio}는 다른 프로세스(PID {pid})가 모니터링 중입니다",
     "portfolio {portfolio} is monitored by another process (pid {pid})"},
    {"cli_lock_waiting", "{held}; 끝날 때까지 기다립니다", "{held}; waiting until it ends"},
    {"cli_lock_no_cycle", "{held}; 사이클을 실행하지 않았습니다", "{held}; no cycle run"},
    {"cli_lock_free", "포트폴리오 {portfolio}가 비었습니다; 모니터링을 시작합니다",
     "portfolio {portfolio} is free; monitoring starts"},
    {"cli_lock_failed", "포트폴리오 {portfolio}를 잠글 수 없습니다: {error}", "cannot lock portfolio {portfolio}: {error}"},
    {"cli_restore_locked", "{held}; 멈춘 뒤 복원하세요 (복원하지 않음)", "{held}; stop it, then restore (nothing restored)"},
    {"cli_monitored_by", "모니터링 중: 프로세스 {pid}", "monitored by: process {pid}"},
    {"cli_monitored_by_none", "모니터링 중: 없음", "monitored by: no process"},
    {"cli_last_priced", "마지막 가격 확인: {ts}", "last priced: {ts}"},
    {"cli_never", "없음", "never"},
    // Backup and restore, in the headless monitor
    {"cli_backup_no_dir", "{dir} 폴더를 만들 수 없습니다: {error}", "cannot create {dir}: {error}"},
    {"cli_backup_failed", "백업을 쓰지 못했습니다: {error}", "backup not written: {error}"},
    {"cli_backup_written", "백업을 썼습니다: {file} (파일 {files}개)", "backup written: {file} ({files})"},
    {"cli_backup_pruned", "오래된 백업을 지웠습니다: {file}", "removed the older backup {file}"},
    {"cli_restore_refused", "{file}은(는) 복원하지 않습니다: {error}", "{file} is not restored: {error}"},
    {"cli_restore_needs_yes",
     "포트폴리오 {portfolio}에 종목, 기록 또는 자체 설정이 있습니다. 바꾸려면 --yes를 붙여 다시 실행하세요 "
     "(지금의 포트폴리오는 옆에 보관됩니다)",
     "portfolio {portfolio} holds holdings, a history or its own settings; run restore again with --yes to "
     "replace it (the portfolio as it is now is then kept beside it)"},
    {"cli_restore_failed", "복원하지 못했습니다. 포트폴리오는 그대로입니다: {error}",
     "restore failed, the portfolio is unchanged: {error}"},
    {"cli_restored", "{file}에서 포트폴리오 {portfolio}를 복원했습니다 (파일 {files}개)",
     "restored portfolio {portfolio} from {file} ({files})"},
    {"cli_restore_kept", "복원 전 포트폴리오는 {dir}에 보관했습니다", "the portfolio as it was is kept in {dir}"},
};

// 0 = ko, 1 = en. Written by whichever thread loads the configuration.
std::atomic<int> g_language{0};

bool empty(const char* s) { return s == nullptr || *s == '\0'; }

// Replaces every `{name}`; false when a placeholder has no value or the braces are unbalanced.
bool substitute(std::string_view text, const TParams& params, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '}') return false;
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return false;
    std::string_view name = text.substr(i + 1, close - i - 1);
    if (name.empty() || name.find('{') != std::string_view::npos) return false;
    const TValue* value = nullptr;
    for (const auto& [k, v] : params) {
      if (k == name) value = &v;  // the last one given wins
    }
    if (value == nullptr) return false;
    out += value->text();
    i = close + 1;
  }
  return true;
}

}  // namespace

const std::span<const StringEntry> STRINGS{kStrings};

const StringEntry* find_string(std::string_view key) {
  // Never destroyed, so that a worker still logging while the process exits finds it intact.
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const StringEntry*>;
    m->reserve(std::size(kStrings));
    for (const auto& e : kStrings) m->emplace(e.key, &e);
    return m;
  }();
  auto it = index->find(key);
  return it == index->end() ? nullptr : it->second;
}

void set_language(std::string_view lang) {
  g_language.store(lang == "en" ? 1 : 0, std::memory_order_relaxed);
}

std::string get_language() { return g_language.load(std::memory_order_relaxed) == 1 ? "en" : "ko"; }

namespace {
std::string base_text(std::string_view key) {
  const StringEntry* e = find_string(key);
  if (e != nullptr) {
    const char* text = g_language.load(std::memory_order_relaxed) == 1 ? e->en : e->ko;
    if (!empty(text)) return text;
    if (!empty(e->ko)) return e->ko;
  }
  return std::string(key);
}
}  // namespace

std::string t(std::string_view key) { return base_text(key); }

std::string t(std::string_view key, const TParams& params) {
  std::string text = base_text(key);
  if (params.empty()) return text;
  try {
    std::string out;
    if (substitute(text, params, out)) return out;
  } catch (...) {
    // Out of memory while building the result: the unfilled text is still a usable answer.
  }
  return text;
}

}  // namespace qv
