// The job-site page agent. It is evaluated in the job-site page before every
// start and acts on the site the way the user's own browser does: relative
// requests on the current site host, with the user's cookies. Results wait in
// a table until the application takes them.
(function () {
  'use strict';
  var SITE = __VANTOREL_SITE_HOST__;
  var VERSION = 6;

  if (window.__vlh && window.__vlh.v === VERSION) return;
  var here = location.hostname;
  if (!(here === SITE || (here.length > SITE.length + 1 && here.slice(-SITE.length - 1) === '.' + SITE))) return;

  // ---- errors

  function fail(code, message) {
    var e = new Error(message || code);
    e.code = code;
    return e;
  }
  function authRequired() { return fail('auth_required', 'Вход на hh закончился'); }
  function captcha() { return fail('captcha', 'hh просит капчу'); }
  function forbidden() { return fail('forbidden', 'hh не пустил (403)'); }
  function httpError(status) { return fail('http_' + status, 'hh ответил ' + status); }
  function layoutChanged(message) { return fail('layout_changed', message); }

  // ---- small helpers

  function isOk(status) { return status >= 200 && status <= 299; }
  function isObject(v) { return v !== null && typeof v === 'object'; }
  function obj(v) { return isObject(v) ? v : {}; }
  function str(v) { return v === undefined || v === null ? '' : String(v); }
  // The first `n` characters (code points) of `s`.
  function cut(s, n) {
    s = str(s);
    if (s.length <= n) return s;
    return Array.from(s).slice(0, n).join('');
  }
  function charCount(s) { return Array.from(s).length; }
  function hasCaptcha(text) { return /captcha/i.test(str(text)); }

  function stateOf(html) {
    try {
      var doc = new DOMParser().parseFromString(str(html), 'text/html');
      var el = doc.getElementById('HH-Lux-InitialState');
      if (!el) return null;
      var text = el.content ? el.content.textContent : '';
      if (!text) text = el.textContent;
      var state = JSON.parse(text);
      return state === undefined ? null : state;
    } catch (e) {
      return null;
    }
  }

  function loginPage(url) { return /\/account\/(login|signup)|\/auth\//.test(str(url)); }

  function cookie(name) {
    var parts = document.cookie ? document.cookie.split(';') : [];
    for (var i = 0; i < parts.length; i++) {
      var p = parts[i].replace(/^\s+/, '');
      var eq = p.indexOf('=');
      if (eq < 0) continue;
      if (p.slice(0, eq) !== name) continue;
      var value = p.slice(eq + 1);
      try {
        return decodeURIComponent(value);
      } catch (e) {
        return value;
      }
    }
    return '';
  }

  function get(path, accept, extra) {
    var headers = { Accept: accept };
    if (extra) for (var k in extra) headers[k] = extra[k];
    return fetch(path, { method: 'GET', headers: headers, credentials: 'include' });
  }

  async function page(path) {
    var r = await get(path, 'text/html,application/xhtml+xml');
    if (loginPage(r.url)) throw authRequired();
    if (hasCaptcha(r.url)) throw captcha();
    var html = await r.text();
    var state = stateOf(html);
    if (!state) {
      if (hasCaptcha(html.slice(0, 20000))) throw captcha();
      if (r.status === 403) throw forbidden();
      if (!isOk(r.status)) throw httpError(r.status);
      throw layoutChanged('hh поменял страницу: нет данных страницы');
    }
    if (!isOk(r.status)) {
      // A sign-in page answered with 403 means the session ended, not a block.
      if (isObject(state) && state.userType === 'anonymous') throw authRequired();
      throw httpError(r.status);
    }
    return state;
  }

  var CURRENCY = { RUR: '₽', RUB: '₽', USD: '$', EUR: '€', KZT: '₸' };

  function groups(n) {
    var parts = String(n).split('.');
    parts[0] = parts[0].replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
    return parts.join('.');
  }

  function money(c) {
    if (!isObject(c) || c.noCompensation) return '';
    var code = c.currencyCode;
    var currency = Object.prototype.hasOwnProperty.call(CURRENCY, code) ? CURRENCY[code] : code ? String(code) : '';
    if (c.from && c.to) return groups(c.from) + ' – ' + groups(c.to) + ' ' + currency;
    if (c.from) return 'от ' + groups(c.from) + ' ' + currency;
    if (c.to) return 'до ' + groups(c.to) + ' ' + currency;
    return '';
  }

  function textOf(html) {
    html = str(html);
    if (!html) return '';
    var doc = new DOMParser().parseFromString('<div>' + html + '</div>', 'text/html');
    var root = doc.body;
    root.querySelectorAll('li').forEach(function (li) {
      li.insertBefore(doc.createTextNode('— '), li.firstChild);
    });
    root.querySelectorAll('p,li,br,h1,h2,h3,h4,div').forEach(function (el) {
      el.appendChild(doc.createTextNode('\n'));
    });
    return root.textContent.replace(/[ \t]+/g, ' ').replace(/\n\s*\n/g, '\n').trim();
  }

  function companyOf(v) {
    var c = obj(v.company);
    return str(c.visibleName || c.name || '');
  }

  // ---- operations

  var HASH = /^[0-9a-fA-F]{20,}$/;

  function titleOf(o) {
    if (!isObject(o)) return '';
    var t = o.title;
    if (isObject(t)) {
      var inner = t.string || t.value;
      if (!inner && Array.isArray(t)) inner = isObject(t[0]) ? t[0].string || t[0].value : undefined;
      t = inner;
    }
    if (Array.isArray(t)) t = t[0];
    return typeof t === 'string' ? t : '';
  }

  function resumesFromMarkup(doc) {
    var out = [];
    doc.querySelectorAll('[data-qa="resume"]').forEach(function (card) {
      var link = null;
      card.querySelectorAll('[data-qa]').forEach(function (el) {
        if (!link && el.getAttribute('data-qa').indexOf('resume-card-link-') === 0) link = el;
      });
      var hash = link ? link.getAttribute('data-qa').slice('resume-card-link-'.length) : '';
      var title = card.getAttribute('data-qa-title') || '';
      if (!title) {
        var t = card.querySelector('[data-qa="resume-title"]');
        title = t ? t.textContent.trim() : '';
      }
      var d = card.querySelector('[data-qa="title-description"]');
      var description = d ? d.textContent.trim() : '';
      if (!HASH.test(hash) || !title) return;
      out.push({ hash: hash, title: title, published: !/Не\s*опубликовано/i.test(description) });
    });
    return out;
  }

  function resumesFromState(state) {
    var out = [];
    var seen = {};
    function visit(v, depth) {
      if (depth > 7) return;
      if (Array.isArray(v)) {
        // Array elements sit one level below the object holding the array.
        v.forEach(function (e) { visit(e, depth); });
        return;
      }
      if (!isObject(v)) return;
      var attrs = obj(v._attributes);
      var hash = v.hash || attrs.hash;
      if (typeof hash === 'string' && HASH.test(hash) && !seen[hash]) {
        var title = titleOf(v) || titleOf(attrs);
        if (title) {
          seen[hash] = true;
          out.push({ hash: hash, title: title, published: true });
        }
      }
      for (var k in v) {
        if (Object.prototype.hasOwnProperty.call(v, k)) visit(v[k], depth + 1);
      }
    }
    visit(state, 0);
    return out;
  }

  async function status() {
    var r = await get('/applicant/resumes', 'text/html');
    if (hasCaptcha(r.url)) throw captcha();
    var html = await r.text();
    var state = stateOf(html);
    if (!state) throw layoutChanged('hh поменял страницу: нет данных страницы');
    state = obj(state);
    var userType = str(state.userType || '');
    function fullName(a) {
      a = obj(a);
      return [a.firstName, a.lastName].filter(function (x) { return x; }).join(' ');
    }
    var account = obj(state.account);
    var name = fullName(state.account) || fullName(state.hhidAccount) || str(account.email || account.login || '');
    var doc = new DOMParser().parseFromString(html, 'text/html');
    var resumes = resumesFromMarkup(doc);
    if (!resumes.length) resumes = resumesFromState(state);
    return {
      loggedIn: userType === 'applicant',
      userType: userType,
      name: name,
      // The site accepts no application with an unpublished resume.
      resumes: resumes.filter(function (x) { return x.published; }),
      host: location.host
    };
  }

  async function search(args) {
    var areas = Array.isArray(args.areaIds) ? args.areaIds : [];
    var q = new URLSearchParams();
    q.append('text', str(args.query || ''));
    // Titles only: a search in the whole text brings in other professions.
    q.append('search_field', 'name');
    areas.forEach(function (a) { q.append('area', str(a)); });
    if (args.salaryFrom) {
      q.append('salary', str(args.salaryFrom));
      q.append('only_with_salary', 'true');
    }
    (Array.isArray(args.experience) ? args.experience : []).forEach(function (e) { q.append('experience', str(e)); });
    if (args.remoteOnly) q.append('work_format', 'REMOTE');
    q.append('search_period', str(args.searchPeriodDays || 7));
    q.append('order_by', 'publication_time');
    q.append('items_on_page', '50');
    q.append('page', str(args.page || 0));
    if (!areas.length) q.append('area', '113');

    var state = obj(await page('/search/vacancy?' + q.toString()));
    var result = state.vacancySearchResult;
    if (!isObject(result) || !Array.isArray(result.vacancies)) {
      throw layoutChanged('hh поменял выдачу: нет списка вакансий');
    }
    var total = result.totalResults || 0;
    var last = obj(obj(result.paging).lastPage).page;
    var pages = last || Math.max(0, Math.ceil(total / 50) - 1);
    var items = result.vacancies.map(function (v) {
      v = obj(v);
      return {
        id: v.vacancyId,
        title: str(v.name || ''),
        company: companyOf(v),
        salary: money(v.compensation),
        area: str(obj(v.area).name || ''),
        letterRequired: v['@responseLetterRequired'] === true,
        hasTest: !!v.userTestId,
        responded: Array.isArray(v.userLabels) && v.userLabels.indexOf('response') >= 0,
        url: 'https://' + SITE + '/vacancy/' + v.vacancyId,
        publishedAt: str(obj(v.publicationTime).$ || '')
      };
    });
    return { total: total, pages: pages, items: items };
  }

  async function vacancy(args) {
    var r = await get('/vacancy/' + encodeURIComponent(str(args.id)), 'text/html');
    if (hasCaptcha(r.url)) throw captcha();
    if (!isOk(r.status)) throw httpError(r.status);
    var html = await r.text();
    var view = obj(obj(stateOf(html)).vacancyView);
    var full = obj(view.vacancyFull).vacancy;
    var v = isObject(full) ? full : view;
    var description = v.description;
    if (!description) {
      var doc = new DOMParser().parseFromString(html, 'text/html');
      var el = doc.querySelector('[data-qa="vacancy-description"]');
      description = el ? el.innerHTML : '';
    }
    if (!v.name && !description) throw layoutChanged('hh поменял страницу вакансии');
    var skills = v.keySkills;
    if (!Array.isArray(skills)) skills = isObject(skills) ? skills.keySkill : undefined;
    if (!Array.isArray(skills)) skills = [];
    skills = skills
      .map(function (s) { return typeof s === 'string' ? s : str(obj(s).name || obj(s).$ || ''); })
      .filter(function (s) { return s; })
      .slice(0, 30);
    return {
      id: Number(v.vacancyId || args.id),
      title: str(v.name || ''),
      company: companyOf(v),
      description: cut(textOf(description), 20000),
      skills: skills,
      salary: money(v.compensation),
      area: str(obj(v.area).name || ''),
      closed: v.closedForApplicants === true || !!obj(v.status).archived
    };
  }

  function written(v) {
    if (v === undefined || v === null) return '';
    if (typeof v === 'string') return v;
    if (Array.isArray(v)) return v.map(written).filter(function (x) { return x; }).join(', ');
    if (isObject(v)) return str(v.string || v.name || v.value || '');
    return String(v);
  }

  async function resume(args) {
    var r = await get('/resume/' + encodeURIComponent(str(args.hash)), 'text/html');
    if (loginPage(r.url)) throw authRequired();
    if (!isOk(r.status)) throw httpError(r.status);
    var res = obj(stateOf(await r.text())).applicantResume;
    if (!isObject(res)) throw layoutChanged('hh поменял страницу резюме');
    var blocks = [];
    var title = written(res.title);
    if (title) blocks.push('Должность: ' + title);
    // The site keeps the user's free-text self-description under "skills".
    var about = written(res.skills);
    if (about) blocks.push('О себе:\n' + about);
    if (Array.isArray(res.experience) && res.experience.length) {
      blocks.push('Опыт:');
      res.experience.forEach(function (e) {
        e = obj(e);
        var head = [written(e.companyName), written(e.position)].filter(function (x) { return x; }).join(', ');
        var line = '— ' + head + ' (' + str(e.startDate || '').slice(0, 7) + ' — ' +
          (e.endDate ? str(e.endDate).slice(0, 7) : 'сейчас') + ')';
        if (e.description) line += '\n' + textOf(e.description);
        blocks.push(line);
      });
    }
    var keySkills = Array.isArray(res.advancedKeySkills) && res.advancedKeySkills.length ? res.advancedKeySkills
      : res.keySkills;
    var skillTexts = (Array.isArray(keySkills) ? keySkills : []).map(written).filter(function (x) { return x; });
    if (skillTexts.length) blocks.push('Навыки: ' + skillTexts.join(', '));
    var portfolio = res.portfolioUrls || res.portfolio;
    var links = (Array.isArray(portfolio) ? portfolio : [])
      .map(function (p) { return typeof p === 'string' ? p : str(obj(p).url || obj(p).string || ''); })
      .filter(function (p) { return /^https?:/.test(p); });
    if (links.length) blocks.push('Портфолио: ' + links.join(' '));
    var text = blocks.join('\n\n');
    if (charCount(text) < 120) throw layoutChanged('hh поменял страницу резюме');
    // Contact details are never taken.
    return { text: cut(text, 15000) };
  }

  function hasTopics(reply) {
    var topics = obj(obj(obj(reply).responseStatus).negotiations).topicList;
    return Array.isArray(topics) && topics.length > 0;
  }

  function classify(reply, status) {
    reply = obj(reply);
    var rs = obj(reply.responseStatus);
    var type = str(reply.type || '');
    var letterMaxLength = rs.letterMaxLength || null;
    var relocation = !!obj(reply.relocationWarning).show;
    var e = reply.error || reply.reason || '';
    var error = typeof e === 'string' ? e : JSON.stringify(e);
    var kind;
    if (type === 'alreadyApplied' || rs.alreadyApplied === true || hasTopics(reply)) kind = 'already';
    else if (type === 'testRequired' || type === 'test-required' || obj(rs.test).hasTests === true) kind = 'test';
    else if (type === 'questionnaireRequired' || reply.questionnaireRequired === true) kind = 'questionnaire';
    else if (error === 'letter-required' || error === 'letter_required') kind = 'letter';
    else if (/negotiations-limit-exceeded|limit/i.test(error)) kind = 'limit';
    else if (error) kind = 'error';
    else if (relocation) kind = 'relocation';
    else if (type && type !== 'modal' && type !== 'quickResponse') kind = 'unknown';
    else kind = 'ok';
    return {
      kind: kind,
      type: type,
      status: status,
      letterRequired: obj(rs.shortVacancy)['@responseLetterRequired'] === true,
      letterMaxLength: letterMaxLength,
      relocation: relocation,
      error: error
    };
  }

  function parseJson(text) {
    try {
      return { value: JSON.parse(text) };
    } catch (e) {
      return null;
    }
  }

  async function preflight(args) {
    var q = new URLSearchParams();
    q.append('vacancyId', str(args.id));
    q.append('resumeHash', str(args.resumeHash || ''));
    q.append('lux', 'true');
    q.append('alreadyApplied', 'false');
    q.append('isTest', 'no');
    q.append('withoutTest', 'no');
    var r = await get('/applicant/vacancy_response/popup?' + q.toString(), 'application/json',
      { 'X-Requested-With': 'XMLHttpRequest' });
    if (r.status === 401 || r.status === 403) throw authRequired();
    var parsed = parseJson(await r.text());
    if (!parsed) throw layoutChanged('hh ответил не JSON на проверку отклика (' + r.status + ')');
    return classify(parsed.value, r.status);
  }

  async function apply(args) {
    var xsrf = cookie('_xsrf');
    var form = new FormData();
    if (xsrf) form.append('_xsrf', xsrf);
    form.append('vacancy_id', str(args.id));
    form.append('resume_hash', str(args.resumeHash));
    form.append('ignore_postponed', 'true');
    form.append('incomplete', 'false');
    form.append('mark_applicant_visible_in_vacancy_country', 'false');
    form.append('country_ids', '[]');
    form.append('letter', str(args.letter || '').trim());
    form.append('lux', 'true');
    form.append('withoutTest', 'no');
    form.append('hhtmFromLabel', 'undefined');
    form.append('hhtmSourceLabel', 'undefined');
    var headers = { Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' };
    if (xsrf) headers['X-Xsrftoken'] = xsrf;
    var r = await fetch('/applicant/vacancy_response/popup', {
      method: 'POST', headers: headers, body: form, credentials: 'include'
    });
    if (r.status === 401) throw authRequired();
    var text = await r.text();
    var parsed = parseJson(text);
    if (parsed) {
      var reply = obj(parsed.value);
      // Right after this POST a non-empty topic list is the new application itself.
      var fresh = reply.success === 'true' || reply.success === true || !!reply.topic_id || !!reply.chat_id ||
        hasTopics(reply);
      if (isOk(r.status) && fresh) return { kind: 'sent', status: r.status };
      var outcome = classify(reply, r.status);
      if (outcome.kind === 'ok') outcome.kind = 'unknown';
      outcome.preview = cut(text, 300);
      return outcome;
    }
    if (text.indexOf('Вы уже откликались') >= 0) return { kind: 'already', status: r.status };
    if (/vacancy-response-success|Отклик отправлен|popup_success/.test(text)) return { kind: 'sent', status: r.status };
    if (r.status >= 500) return { kind: 'server_error', status: r.status };
    return { kind: 'unknown', status: r.status, preview: cut(text, 300) };
  }

  var OPERATIONS = {
    status: status, search: search, vacancy: vacancy, resume: resume, preflight: preflight, apply: apply
  };

  // ---- start and take

  var results = new Map();
  // A page on its way out aborts the requests of running operations: their
  // results die with the page, as a reload or a navigation, not as site errors.
  var leaving = false;
  function leave() {
    leaving = true;
    // A navigation that does not happen after all leaves the page as it was.
    setTimeout(function () { leaving = false; }, 10000);
  }
  window.addEventListener('beforeunload', leave);
  window.addEventListener('pagehide', leave);

  function start(id, op, args) {
    if (!Object.prototype.hasOwnProperty.call(OPERATIONS, op)) {
      results.set(id, { ok: false, code: 'no_op', message: 'Нет такой операции: ' + op });
      return true;
    }
    results.set(id, null);
    var run = OPERATIONS[op];
    setTimeout(function () {
      Promise.resolve()
        .then(function () { return run(args === undefined || args === null ? {} : args); })
        .then(function (data) {
          results.set(id, { ok: true, data: data === undefined ? null : data });
        }, function (e) {
          if (leaving) {
            results.delete(id);
            return;
          }
          var code = (e && e.code) || 'error';
          var message = (e && e.message) || String(e);
          results.set(id, { ok: false, code: String(code), message: String(message) });
        });
    }, 0);
    return true;
  }

  function take(id) {
    if (!results.has(id)) return { gone: true };
    var entry = results.get(id);
    if (entry === null) return { pending: true };
    results.delete(id);
    // Only plain JSON leaves the page: non-finite numbers become null, dates text.
    return JSON.parse(JSON.stringify(entry));
  }

  window.__vlh = { v: VERSION, start: start, take: take };
})();
