/**
 * Taveron meeting service.
 *
 * A web app for Google Apps Script. Taveron sends it an invitation request (a JSON object, by POST,
 * or base64url-encoded in the "payload" query parameter of a GET when the POST got no usable
 * answer); it creates a calendar event with a video meeting, invites the client by e-mail and
 * answers {"ok": true, "meetLink": ..., "htmlLink": ...}, or {"ok": false, "error": ...}.
 *
 * Set-up: see README.md in this folder.
 */

const CONFIG = {
  // The token from Taveron's meeting settings ("Generate token"). setup() moves it into the
  // script's properties; you may clear it here afterwards.
  TOKEN: '',
  // The calendar the events go to.
  CALENDAR_ID: 'primary',
  // The longest meeting accepted, in minutes.
  MAX_MINUTES: 480,
};

const TOKEN_PROPERTY = 'TAVERON_TOKEN';
const MIN_TOKEN_LENGTH = 16;
const MAX_TEXT = { email: 254, name: 200, title: 300, notes: 4000, id: 64 };

/** Run once from the editor: stores the token and asks for the calendar authorization. */
function setup() {
  const token = String(CONFIG.TOKEN || '').trim();
  if (token.length < MIN_TOKEN_LENGTH) {
    throw new Error('Paste the token from Taveron (at least ' + MIN_TOKEN_LENGTH + ' characters) into CONFIG.TOKEN first.');
  }
  PropertiesService.getScriptProperties().setProperty(TOKEN_PROPERTY, token);
  // Reading the calendar makes the editor ask for the authorization now rather than at the first request.
  const calendar = Calendar.Calendars.get(CONFIG.CALENDAR_ID);
  console.log('Ready: invitations go to the calendar "' + calendar.summary + '".');
}

/** Run from the editor after setup(): invites yourself to a meeting in one hour. */
function testCreate() {
  const start = new Date(Date.now() + 60 * 60 * 1000);
  start.setSeconds(0, 0);
  const result = handleRequest_({
    token: storedToken_(),
    email: Session.getEffectiveUser().getEmail(),
    name: 'Test client',
    title: 'Taveron test meeting',
    notes: 'Sent by testCreate().',
    id: '',
    start: start.toISOString(),
    minutes: 15,
  });
  console.log(JSON.stringify(result));
  if (!result.ok) throw new Error(result.error);
}

function doPost(e) {
  const text = e && e.postData ? e.postData.contents : '';
  return reply_(handleText_(text));
}

function doGet(e) {
  const payload = e && e.parameter ? e.parameter.payload : '';
  if (!payload) return reply_({ ok: false, error: 'No request' });
  let text;
  try {
    text = Utilities.newBlob(Utilities.base64DecodeWebSafe(payload)).getDataAsString('UTF-8');
  } catch (err) {
    return reply_({ ok: false, error: 'The request is not readable' });
  }
  return reply_(handleText_(text));
}

function handleText_(text) {
  let request;
  try {
    request = JSON.parse(text);
  } catch (err) {
    return { ok: false, error: 'The request is not JSON' };
  }
  if (!request || typeof request !== 'object' || Array.isArray(request)) return { ok: false, error: 'The request is not an object' };
  return handleRequest_(request);
}

function handleRequest_(request) {
  const expected = storedToken_();
  if (!expected) return { ok: false, error: 'The service is not set up: run setup()' };
  if (typeof request.token !== 'string' || !sameText_(request.token, expected)) return { ok: false, error: 'Wrong token' };

  const fields = {};
  for (const key of Object.keys(MAX_TEXT)) {
    const value = request[key] === undefined || request[key] === null ? '' : request[key];
    if (typeof value !== 'string') return { ok: false, error: 'Field "' + key + '" must be a text' };
    if (value.length > MAX_TEXT[key]) return { ok: false, error: 'Field "' + key + '" is too long' };
    fields[key] = value.trim();
  }
  if (!/^[^\s@<>,;"]+@[^\s@<>,;"]+\.[^\s@<>,;"]+$/.test(fields.email)) return { ok: false, error: 'Invalid e-mail address' };
  if (!fields.title) return { ok: false, error: 'The title is empty' };
  const minutes = request.minutes;
  if (!Number.isInteger(minutes) || minutes < 1 || minutes > CONFIG.MAX_MINUTES) {
    return { ok: false, error: 'The length must be 1 to ' + CONFIG.MAX_MINUTES + ' minutes' };
  }
  const start = typeof request.start === 'string' ? parseStart_(request.start) : null;
  if (!start) return { ok: false, error: 'Invalid start time' };
  const end = new Date(start.getTime() + minutes * 60 * 1000);

  const description = [fields.notes, fields.id ? 'TAVERON ID: ' + fields.id : ''].filter(Boolean).join('\n\n');
  const event = {
    summary: fields.title,
    description: description,
    start: { dateTime: start.toISOString() },
    end: { dateTime: end.toISOString() },
    attendees: [{ email: fields.email, displayName: fields.name || undefined }],
    conferenceData: {
      createRequest: { requestId: Utilities.getUuid(), conferenceSolutionKey: { type: 'hangoutsMeet' } },
    },
  };
  try {
    const created = Calendar.Events.insert(event, CONFIG.CALENDAR_ID, { conferenceDataVersion: 1, sendUpdates: 'all' });
    return { ok: true, meetLink: created.hangoutLink || '', htmlLink: created.htmlLink || '' };
  } catch (err) {
    // The details stay in the script's log; the caller learns only that the calendar refused.
    console.error('Calendar.Events.insert failed: ' + err);
    return { ok: false, error: 'The calendar refused the event' };
  }
}

// "2025-03-07T10:30:00+01:00" (an offset or "Z" is required), or null.
function parseStart_(text) {
  if (!/^\d{4,}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?([+-]\d{2}:\d{2}|Z)$/.test(text)) return null;
  const date = new Date(text);
  return isNaN(date.getTime()) ? null : date;
}

function storedToken_() {
  return PropertiesService.getScriptProperties().getProperty(TOKEN_PROPERTY) || '';
}

// Compares every character whatever the first difference, so the answer time says nothing about the token.
function sameText_(a, b) {
  let diff = a.length ^ b.length;
  for (let i = 0; i < b.length; i++) diff |= (a.charCodeAt(i % Math.max(a.length, 1)) || 0) ^ b.charCodeAt(i);
  return diff === 0;
}

function reply_(object) {
  return ContentService.createTextOutput(JSON.stringify(object)).setMimeType(ContentService.MimeType.JSON);
}
