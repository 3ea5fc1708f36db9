;;; session.el --- quilmox --dap driven by Emacs dap-mode, in batch  -*- lexical-binding: t -*-
;; A second real client beside the reference one: dap-mode (Debian's
;; elpa-dap-mode) registers a debug template for quilmox, sets a source
;; breakpoint on a C line, launches, and at the stop reads the frames and
;; the variables, steps with `next' and disconnects, as an Emacs user
;; would. The environment names the program, the image and the line.
;; Any fault ends Emacs with status 1 and a line saying what failed.
(require 'package)
;; Debian's packaged ELPA, which -Q leaves out.
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(require 'cl-lib)
(require 'dap-mode)
;; As an editor has it: dap-mode reads the exception filters' settings from
;; dap-ui, which it expects to be loaded whenever an adapter announces filters.
(require 'dap-ui)

(defvar qx-quilmox (getenv "QUILMOX"))
(defvar qx-image (getenv "IMAGE"))
(defvar qx-source (getenv "SOURCE"))
(defvar qx-line (string-to-number (or (getenv "LINE") "0")))
(defvar qx-stops 0)
(defvar qx-terminated nil)

(defun qx-say (format-string &rest args)
  (princ (concat (apply #'format format-string args) "\n") #'external-debugging-output))

(defun qx-fail (format-string &rest args)
  (qx-say "FAIL: %s" (apply #'format format-string args))
  (kill-emacs 1))

(defun qx-wait (done what)
  (let ((deadline (+ (float-time) 60)))
    (while (not (funcall done))
      (when (> (float-time) deadline) (qx-fail "no %s within 60 s" what))
      (accept-process-output nil 0.05))))

(defun qx-get (table &rest keys)
  (dolist (key keys table)
    (setq table (if (integerp key) (seq-elt table key) (gethash key table)))))

(condition-case problem
    (progn
      (unless (and qx-quilmox (file-executable-p qx-quilmox)) (qx-fail "QUILMOX is not a program: %s" qx-quilmox))
      (unless (> qx-line 0) (qx-fail "LINE is not given"))
      (add-hook 'dap-stopped-hook (lambda (_session) (cl-incf qx-stops)))
      (add-hook 'dap-terminated-hook (lambda (_session) (setq qx-terminated t)))
      (dap-register-debug-provider "quilmox" (lambda (configuration) configuration))
      (dap-register-debug-template
       "quilmox: the C test game"
       (list :type "quilmox" :request "launch" :name "quilmox: the C test game"
             :program qx-image :dap-server-path (list qx-quilmox "--dap")))

      ;; The breakpoint, set in the source's buffer as a user sets it.
      (with-current-buffer (find-file-noselect qx-source)
        (goto-char (point-min))
        (forward-line (1- qx-line))
        (dap-breakpoint-add))

      (dap-debug (cdr (assoc "quilmox: the C test game" dap-debug-template-configurations)))
      (qx-wait (lambda () (> qx-stops 0)) "stop at the breakpoint")
      (let* ((session (dap--cur-session))
             (frames (qx-get (dap-request session "stackTrace" :threadId 1) "stackFrames"))
             (top (qx-get frames 0)))
        (unless (equal (qx-get top "line") qx-line) (qx-fail "stopped at line %s, not %s" (qx-get top "line") qx-line))
        (unless (equal (qx-get top "name") "step_ball") (qx-fail "the frame is named %s" (qx-get top "name")))
        (unless (file-exists-p (qx-get top "source" "path")) (qx-fail "the frame's source %s does not exist" (qx-get top "source" "path")))
        (qx-say "ok: stopped in %s at %s:%s" (qx-get top "name") (qx-get top "source" "path") (qx-get top "line"))

        (let* ((scopes (qx-get (dap-request session "scopes" :frameId (qx-get top "id")) "scopes"))
               (locals (seq-find (lambda (s) (equal (qx-get s "name") "Locals")) scopes))
               (variables (and locals (qx-get (dap-request session "variables"
                                                           :variablesReference (qx-get locals "variablesReference"))
                                              "variables")))
               (x (seq-find (lambda (v) (equal (qx-get v "name") "x")) variables)))
          (unless x (qx-fail "no parameter x among the Locals: %S" variables))
          (qx-say "ok: x = %s" (qx-get x "value")))

        (dap-next session)
        (qx-wait (lambda () (> qx-stops 1)) "stop after next")
        (let* ((after (qx-get (dap-request session "stackTrace" :threadId 1) "stackFrames" 0)))
          (when (equal (qx-get after "line") qx-line) (qx-fail "next stayed on line %s" qx-line))
          (unless (file-exists-p (qx-get after "source" "path")) (qx-fail "after next, no source: %S" after))
          (qx-say "ok: next went on to %s:%s" (qx-get after "source" "path") (qx-get after "line")))

        (dap-disconnect session)
        (qx-wait (lambda () qx-terminated) "end of the session")
        (qx-say "ok: disconnected")
        (kill-emacs 0)))
  (error (qx-fail "%s" (error-message-string problem))))
