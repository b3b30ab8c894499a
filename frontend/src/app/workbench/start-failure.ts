// What a window shows when it could not start: the page's content is replaced by a short
// message with the error's text. The text is set as text: markup in an error must not render.
import { errorText } from '../ports/log.js';

export function showStartFailure(error: unknown, doc: Document = document): void {
  console.error('Zelto could not start:', error);
  const view = doc.createElement('div');
  view.className = 'start-failure';
  const heading = doc.createElement('h1');
  heading.textContent = 'Zelto could not start';
  const message = doc.createElement('pre');
  message.textContent = errorText(error);
  const hint = doc.createElement('p');
  hint.textContent = 'The log file in the Zelto directory has the details.';
  view.append(heading, message, hint);
  doc.body.replaceChildren(view);
}
