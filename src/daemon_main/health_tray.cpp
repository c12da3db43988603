/*
 * Shows the plans' overall health as a badge on the notification-area icon and reports failed runs
 * as bubbles. Update() rates the plans, changes the icon when the state differs, then passes each
 * new failure notice to notify_. The first update only sets the icon and seeds the known failures.
 */
#include "daemon_main/health_tray.h"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "bkup_plan/bkup_plan.h"
#include "daemon_main/app_icon.h"

namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The plain icon with a round badge and an exclamation mark in its lower
// right quarter, large enough to tell at 16 pixels.
QIcon badgedIcon(const QColor& badge) {
  const QIcon plain = AppIcon();
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap = plain.pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels the badge is 9.92 wide and starts at 6.08 from the left and top.
    const qreal d = size * 0.62;
    const QRectF circle(size - d, size - d, d, d);
    painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
    painter.setBrush(badge);
    // The pen straddles the outline, so the half-pixel inset keeps a rim one pixel wide inside the
    // pixmap.
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen mark(Qt::white, std::max(1.5, size / 10.0));
    mark.setCapStyle(Qt::RoundCap);
    painter.setPen(mark);
    const qreal x = circle.center().x();
    painter.drawLine(QPointF(x, circle.top() + d * 0.22), QPointF(x, circle.top() + d * 0.56));
    // With the round cap a single point comes out as the dot of the exclamation mark.
    painter.drawPoint(QPointF(x, circle.top() + d * 0.76));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon HealthIcon(THealthState overall) {
  switch (overall) {
    case hsFailed:
      return badgedIcon(QColor(0xE0, 0x00, 0x00));
    case hsStale:
      return badgedIcon(QColor(0xF0, 0x90, 0x00));
    // hsDisabled lands here with hsOk: a missing folder raises no alarm.
    default:
      return AppIcon();
  }
}

THealthTray::THealthTray(QSystemTrayIcon& icon, Notify notify) : icon_(icon), notify_(std::move(notify)) {}

void THealthTray::Update(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now) {
  const THealthState overall = CheckPlansHealth(plans, now).overall;
  // Only on a change: setting an icon makes the notification area redraw it.
  if (overall != overall_ || !seeded_) icon_.setIcon(HealthIcon(overall));
  overall_ = overall;
  // Tested after the icon is set, since the first update must set it even when overall equals the
  // initial hsOk.
  if (!seeded_) {
    notices_.Seed(plans);
    seeded_ = true;
    return;
  }
  for (const TFailureNotice& notice : notices_.Take(plans, store))
    notify_(NoticeTitle(notice), NoticeText(notice));
}

QString THealthTray::NoticeTitle(const TFailureNotice& notice) {
  return QStringLiteral("备份失败：") + fromUtf8(notice.user_name);
}

QString THealthTray::NoticeText(const TFailureNotice& notice) {
  QString text = fromUtf8(FormatDateTime("yyyy-mm-dd hh:nn", notice.last_exec_time)) +
                 QStringLiteral(" 执行的备份计划失败");
  // A run without a recorded reason gets no empty line in its bubble.
  if (!notice.reason.empty()) text += QStringLiteral("\n") + fromUtf8(notice.reason);
  text += QStringLiteral("\n备份目录：") + fromUtf8(notice.bkup_path);
  return text;
}
