// @vitest-environment jsdom
// (DOMPurify under happy-dom does not sanitise faithfully; jsdom is the DOM it is tested against.)
import { describe, expect, it } from 'vitest';
import { renderReleaseNotesMarkdown } from './render-markdown';

describe('release-notes Markdown', () => {
  it('keeps headings, lists and safe links; drops scripts, handlers, images, frames, styles and unsafe links', () => {
    const html = renderReleaseNotesMarkdown(
      '### Fixed\n- one <script>alert(1)</script>\n\n<img src=x onerror="alert(2)"><iframe src="https://x"></iframe>\n\n' +
        '[ok](https://korvel.app/notes) [mail](mailto:a@b.c) [bad](javascript:alert(3)) [file](file:///etc/passwd) [rel](/settings)\n\n' +
        '<p onclick="x()" style="color:red">p</p><form action="https://x"><input name="a"></form><svg><a href="javascript:1">s</a></svg>',
    );
    const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
    expect(doc.querySelector('h3')?.textContent).toBe('Fixed');
    expect(doc.querySelector('ul li')?.textContent?.trim()).toBe('one');
    expect(doc.querySelector('script, img, iframe, form, input, svg, [onclick], [onerror], [style]')).toBeNull();
    const links = [...doc.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target')]);
    expect(links).toEqual([
      ['ok', 'https://korvel.app/notes', '_blank'],
      ['mail', 'mailto:a@b.c', '_blank'],
      ['bad', null, null],
      ['file', null, null],
      ['rel', null, null],
    ]);
  });
});
