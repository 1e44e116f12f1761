// Push-to-talk dictation through the web view's speech recognition, where it offers one.
import { useCallback, useEffect, useRef, useState } from 'react';

interface RecognitionAlternative {
  transcript: string;
}

interface RecognitionResult {
  readonly isFinal: boolean;
  readonly length: number;
  [index: number]: RecognitionAlternative;
}

export interface RecognitionResultEvent {
  resultIndex: number;
  results: { readonly length: number; [index: number]: RecognitionResult };
}

export interface Recognizer {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((event: RecognitionResultEvent) => void) | null;
  onend: (() => void) | null;
  onerror: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

type RecognizerConstructor = new () => Recognizer;

function recognizerConstructor(): RecognizerConstructor | null {
  const w = window as unknown as { SpeechRecognition?: RecognizerConstructor; webkitSpeechRecognition?: RecognizerConstructor };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

export function isDictationSupported(): boolean {
  return recognizerConstructor() !== null;
}

/** The final text of one result event, from its first changed result on; interim parts are left out. */
export function finalTranscript(event: RecognitionResultEvent): string {
  let text = '';
  for (let i = event.resultIndex; i < event.results.length; i++) {
    const result = event.results[i];
    if (result.isFinal && result.length > 0) text += result[0].transcript;
  }
  return text.trim();
}

export interface Dictation {
  listening: boolean;
  supported: boolean;
  toggle(): void;
}

export function useDictation(enabled: boolean, onFinalTranscript: (text: string) => void): Dictation {
  const [listening, setListening] = useState(false);
  const recognizer = useRef<Recognizer | null>(null);
  const deliver = useRef(onFinalTranscript);
  deliver.current = onFinalTranscript;
  const supported = isDictationSupported();

  useEffect(() => {
    const Recognition = recognizerConstructor();
    if (!enabled || !Recognition) return;
    const r = new Recognition();
    r.continuous = false;
    r.interimResults = true;
    r.lang = navigator.language || 'en-US';
    r.onresult = (event) => {
      const text = finalTranscript(event);
      if (text !== '') deliver.current(text);
    };
    r.onend = () => setListening(false);
    r.onerror = () => setListening(false);
    recognizer.current = r;
    return () => {
      recognizer.current = null;
      r.onresult = r.onend = r.onerror = null;
      try {
        r.abort();
      } catch {
        // Already idle.
      }
      setListening(false);
    };
  }, [enabled]);

  const toggle = useCallback(() => {
    const r = recognizer.current;
    if (!r) return;
    if (listening) {
      r.stop();
      setListening(false);
      return;
    }
    try {
      r.start();
      setListening(true);
    } catch {
      setListening(false);
    }
  }, [listening]);

  return { listening, supported, toggle };
}
