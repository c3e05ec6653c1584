/*
 * Builds the about page: a heading above a text browser that holds one long HTML document. The
 * text exists twice, in Russian and in English, as UTF-8 templates with placeholders in braces.
 * The constructor asks document_html for the template of the current interface language with its
 * placeholders filled in, and hands the result to the browser once. Nothing updates the text
 * afterwards, so language and version stay those of the moment of construction.
 */
#include "app/about_page.h"

#include "base/i18n.h"

#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The raw string ends only where a closing parenthesis is followed by html and a quote, so quotes
// and parentheses inside the text need no escaping. document_html fills in VERSION, HOLDER and
// MAIL and nothing else; another name in braces would reach the reader as typed. Headings, links
// and code words take their colours from the document style sheet set in the constructor, while
// the grey passages carry inline styles.
const char* const RU_DOC = R"html(
<h1>Korvane <span style="color:#889;font-size:14px;">v{VERSION}</span></h1>
<p>Торговый терминал для Albion Online: находит выгодные сделки с Чёрным рынком и предлагает сканер цен в реальном
времени, журнал сделок, инвентарь, планировщик закупок и аналитику. Все данные остаются на вашем компьютере.</p>
<p style="color:#889;"><b>Правообладатель:</b> {HOLDER} &middot; <b>Контакт:</b> <a href="mailto:{MAIL}">{MAIL}</a><br>
Дата вступления в силу: 19 июля 2026 г.</p>

<h2>Статус программы</h2>
<p>Korvane — независимое приложение. Оно <b>не связано</b> с издателем игры Sandbox Interactive GmbH и с игрой
Albion Online и не одобрено ими. Программа <b>не автоматизирует игровой процесс</b>: она не управляет персонажем и не
даёт игровых преимуществ за счёт автоматизации, а только помогает анализировать рыночные цены. Соблюдение правил игры
остаётся ответственностью пользователя.</p>

<h2>Политика конфиденциальности</h2>
<p><b>Кратко: мы не собираем персональные данные. Сделки, инвентарь и профили остаются на вашем компьютере. На сервер
проекта уходят только анонимные публичные рыночные цены, и это можно отключить.</b></p>
<p><b>Какие данные хранятся локально.</b> Настройки, кэш названий и иконок предметов, рыночные цены, журнал сделок,
инвентарь и профили персонажей хранятся в файле базы данных <code>korvane.db</code> и в резервных копиях в папке
<code>backups</code> рядом с программой. Личные данные — сделки, покупки и продажи — никуда не отправляются.</p>
<p><b>Сетевые соединения.</b> Программа обращается к внешним сервисам за рыночными ценами, названиями и иконками
предметов и передаёт им только идентификаторы предметов и параметры фильтров.</p>
<p><b>Общая база рыночных цен.</b> По умолчанию программа отправляет на сервер проекта анонимные публичные рыночные
ордера, которые игровой клиент и так получает при открытии рынка (цены городов и Чёрного рынка). Они не связаны с вашей
учётной записью. Ваши собственные сделки <b>не</b> отправляются. Отправку можно отключить в разделе «Настройки».</p>
<p><b>Телеметрия и реклама.</b> В программе нет скрытой аналитики и рекламы; персональные данные не продаются.</p>
<p><b>Ваш контроль.</b> Отправку данных можно отключить в настройках, накопленные live-данные — очистить кнопкой
«Очистить live», а базу данных и резервные копии — удалить. Удаление файлов программы удаляет всё, что она сохранила.</p>

<h2>Лицензионное соглашение (EULA)</h2>
<p>Устанавливая или используя программу, вы принимаете условия этого соглашения.</p>
<p><b>1. Лицензия.</b> Вам предоставляется ограниченное, неисключительное, непередаваемое право личного использования
программы. Программа лицензируется, а не продаётся.</p>
<p><b>2. Ограничения.</b> Запрещается перепродавать, распространять, сдавать в аренду, декомпилировать или иным образом
раскрывать код программы, а также создавать производные продукты без письменного разрешения правообладателя.</p>
<p><b>3. Отказ от гарантий.</b> Программа предоставляется «как есть». Точность рыночных данных и прибыль не
гарантируются; торговые решения вы принимаете сами.</p>
<p><b>4. Ограничение ответственности.</b> В пределах, допускаемых законом, правообладатель не отвечает за убытки,
в том числе игровые.</p>
<p><b>5. Ответственность пользователя.</b> Вы соблюдаете пользовательское соглашение и правила игры. Правообладатель не
отвечает за санкции издателя игры.</p>
<p><b>6. Прекращение.</b> Лицензия прекращается при нарушении условий соглашения.</p>

<h2>Товарные знаки</h2>
<p>Albion Online, связанные с ней названия и логотипы — товарные знаки Sandbox Interactive GmbH. Игровые данные и
изображения предметов принадлежат их владельцам и используются только в справочных целях.</p>

<h2>Контакты</h2>
<p>Вопросы о покупке, поддержке и конфиденциальности: <a href="mailto:{MAIL}">{MAIL}</a></p>
<p style="color:#889;">&copy; 2026 {HOLDER}. Все права защищены.</p>
)html";

// Has the same sections in the same order as RU_DOC, and the same three placeholders. Nothing
// compares the two texts, so a changed term, effective date or button name has to be edited in
// both, or readers would be told different things depending on the interface language.
const char* const EN_DOC = R"html(
<h1>Korvane <span style="color:#889;font-size:14px;">v{VERSION}</span></h1>
<p>A trading terminal for Albion Online: it finds profitable Black Market deals and offers a real-time price scanner, a
deal journal, an inventory, a purchase planner and analytics. All data stays on your computer.</p>
<p style="color:#889;"><b>Rights holder:</b> {HOLDER} &middot; <b>Contact:</b> <a href="mailto:{MAIL}">{MAIL}</a><br>
Effective date: July 19, 2026</p>

<h2>Program status</h2>
<p>Korvane is an independent application. It is <b>not affiliated</b> with or endorsed by the game's publisher Sandbox
Interactive GmbH or by Albion Online. The program <b>does not automate gameplay</b>: it does not control your character
and gives no in-game advantage through automation; it only helps you analyse market prices. Keeping to the game's rules
is your responsibility.</p>

<h2>Privacy policy</h2>
<p><b>In short: we collect no personal data. Deals, inventory and profiles stay on your computer. Only anonymous public
market prices go to the project's server, and you can switch that off.</b></p>
<p><b>What is stored locally.</b> Settings, the cache of item names and icons, market prices, the deal journal, the
inventory and the character profiles are stored in the database file <code>korvane.db</code> and in backups in the
folder <code>backups</code> next to the program. Personal data such as deals, purchases and sales is never sent
anywhere.</p>
<p><b>Network connections.</b> The program contacts outside services for market prices, item names and icons, and sends
them only item identifiers and filter parameters.</p>
<p><b>Shared market price database.</b> By default the program sends to the project's server the anonymous public market
orders that the game client receives anyway when a market is opened (city and Black Market prices). They are not linked
to your account. Your own deals are <b>not</b> sent. Sharing can be switched off in "Settings".</p>
<p><b>Telemetry and ads.</b> No hidden analytics, no advertising, no sale of personal data.</p>
<p><b>Your control.</b> You can switch sharing off in the settings, clear the accumulated live data with the "Clear live"
button, and delete the database and the backups. Deleting the program's files removes everything it stored.</p>

<h2>License agreement (EULA)</h2>
<p>By installing or using the program you accept the terms of this agreement.</p>
<p><b>1. License.</b> You are granted a limited, non-exclusive, non-transferable right to use the program personally.
The program is licensed, not sold.</p>
<p><b>2. Restrictions.</b> You may not resell, distribute, rent out, decompile or otherwise open up the program's code,
or create derived products, without the rights holder's written permission.</p>
<p><b>3. Disclaimer of warranties.</b> The program is provided "as is". Market data and profits are not guaranteed;
trading decisions are your own.</p>
<p><b>4. Limitation of liability.</b> As far as the law allows, the rights holder is not liable for any losses, in-game
ones included.</p>
<p><b>5. User responsibility.</b> You follow the game's terms of use and rules. The rights holder is not responsible for
sanctions by the game's publisher.</p>
<p><b>6. Termination.</b> The license ends when the terms of this agreement are breached.</p>

<h2>Trademarks</h2>
<p>Albion Online and related names and logos are trademarks of Sandbox Interactive GmbH. Game data and item images
belong to their owners and are used for reference only.</p>

<h2>Contacts</h2>
<p>Questions on purchase, support and privacy: <a href="mailto:{MAIL}">{MAIL}</a></p>
<p style="color:#889;">&copy; 2026 {HOLDER}. All rights reserved.</p>
)html";

} // namespace

// The title and the browser are children of this widget and are deleted with it, so the pointer
// kept in m_browser, and handed out by browser(), is valid only as long as the page.
AboutPage::AboutPage(const QString& version, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    auto* title = new QLabel(i18n::tr("О программе", "About"), this);
    // A dynamic property that style sheet selectors can match. It is set before the label is first
    // shown; a later change would need the style to be applied again by hand.
    title->setProperty("class", QStringLiteral("h1"));
    m_browser = new QTextBrowser(this);
    // Without this the browser would treat a click on the mail link as navigation and try to load
    // the address as a document of its own. With it, the link goes to the desktop's handler.
    m_browser->setOpenExternalLinks(true);
    // Styles the widget itself, that is its background, base text colour, frame and padding. The
    // HTML elements inside are out of its reach and get their rules from the document's own style
    // sheet.
    m_browser->setStyleSheet(QStringLiteral("QTextBrowser{background:#1e222b;color:#dde;border:none;padding:8px;}"));
    // Has to come before setHtml: the default style sheet is applied while HTML is being parsed,
    // so text that is already loaded would keep its old look.
    m_browser->document()->setDefaultStyleSheet(
        QStringLiteral("h1{color:#f0c866;} h2{color:#f0c866;margin-top:18px;} a{color:#7fb0ff;} code{color:#f0c866;} "
                       "ul{margin-left:-14px;}"));
    m_browser->setHtml(document_html(i18n::get_lang(), version));
    layout->addWidget(title);
    // The stretch of 1 gives the browser all spare height, and the title keeps its natural one.
    layout->addWidget(m_browser, 1);
}

// Static and free of widgets, so the finished text can be had without building a page.
QString AboutPage::document_html(const QString& lang, const QString& version)
{
    // Only the exact string "en" selects English. "EN", "en_US" or an empty string gives the
    // Russian text.
    QString html = QString::fromUtf8(lang == QLatin1String("en") ? EN_DOC : RU_DOC);
    // The version goes in last and as escaped text, so it can never add markup.
    html.replace(QStringLiteral("{HOLDER}"), QString::fromUtf8(RIGHTS_HOLDER));
    // Replaces every occurrence: the mail placeholder stands twice in each link, as target and as
    // visible text, and each template has two such links. Holder and contact go in unescaped, so
    // both constants must be valid as HTML text.
    html.replace(QStringLiteral("{MAIL}"), QString::fromUtf8(CONTACT));
    // Being last also means that braces in the version are not expanded: "1.0{MAIL}" would be
    // shown just so, because the mail step has already run.
    html.replace(QStringLiteral("{VERSION}"), version.toHtmlEscaped());
    return html;
}

} // namespace korvane
